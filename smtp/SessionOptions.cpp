#include "smtp/SessionOptions.h"

#include <cstring>

#include "platform/Socket.h"

bool ParseSessionTls(const char* text, SessionTls* mode) {
    if (std::strcmp(text, "none") == 0) {
        *mode = SessionTls::None;
    } else if (std::strcmp(text, "starttls") == 0) {
        *mode = SessionTls::StartTls;
    } else if (std::strcmp(text, "tls") == 0) {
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
