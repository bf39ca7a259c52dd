#include "smtp/SessionOptions.h"

#include <cstring>

#include "platform/Socket.h"
#include "textbytes/TextBytes.h"

bool ParseSessionTls(const char* text, SessionTls* mode) {
    if (EqualNoCase(text, "none")) {
        *mode = SessionTls::None;
    } else if (EqualNoCase(text, "starttls")) {
        *mode = SessionTls::StartTls;
    } else if (EqualNoCase(text, "tls")) {
        *mode = SessionTls::Implicit;
    } else {
        return false;
    }
    return true;
}

std::string SessionOptionsFault(const char* host, const SessionOptions& options) {
    SocketEndpoint literal;
    if (options.tls != SessionTls::None && options.tlsName.empty() &&
        SocketParseLiteral(host, 0, &literal)) {
        return "smtpaddress '" + std::string(host) +
               "' is an address: TLS needs smtptlsname, the name its certificate carries";
    }
    return std::string();
}
