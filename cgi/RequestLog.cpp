#include "cgi/RequestLog.h"

#include <cstdio>
#include <string_view>

#include "platform/HostInfo.h"
#include "platform/StateFile.h"
#include "textbytes/TextBytes.h"

namespace {

// The area fits exactly four characters and the terminator. Taking the byte unsigned keeps it to
// two digits: 0xE3 gives \xE3, where a negative char would widen to eight.
void AppendEscaped(std::string& out, unsigned char byte) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
}

// A field without quotes: no byte that could end it or the line.
std::string Token(const std::string& text) {
    if (text.empty()) {
        return "-";
    }
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
            AppendEscaped(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // The limit counts bytes before escaping, so 300 line feeds still come out as 1200 characters.
    std::size_t length =
        text.size() < RequestRecord::kDetailLimit ? text.size() : RequestRecord::kDetailLimit;
    for (std::size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
            AppendEscaped(out, byte);
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

// The visitor's address, or only its domain: enough to see a misbehaving
// domain without collecting visitors' addresses in the web server's log.
std::string VisitorField(const std::string& address, bool clear) {
    if (clear || address.empty()) {
        return Token(address);
    }
    std::size_t at = address.rfind('@');
    if (at == std::string::npos) {
        return "*";
    }
    return "*@" + Token(address.substr(at + 1));
}

// text with every occurrence of address, in any letter case, replaced by
// mask: a server's reply may echo the visitor's address.
std::string Masked(const std::string& text, const std::string& address, const std::string& mask) {
    if (address.empty() || text.size() < address.size()) {
        return text;
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (EqualNoCase(std::string_view(text).substr(i, address.size()), address)) {
            out += mask;
            i += address.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

const char* ResultWord(RequestResult result) {
    switch (result) {
        case RequestResult::Sent:
            return "sent";
        case RequestResult::Failed:
            return "failed";
        case RequestResult::Refused:
            return "refused";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

std::string FormatRequestRecord(const RequestRecord& record) {
    char time[kUtcTimeSize];
    FormatUtcTime(record.time >= 0 ? record.time : CurrentEpochSeconds(), time);
    std::string line = "porchlight: time=" + Token(time) + " list=" + Token(record.list);
    line += record.subscribe ? " action=reg" : " action=del";
    line += std::string(" result=") + ResultWord(record.result);
    line += " reason=" + Token(record.stage);
    const std::string address = VisitorField(record.address, record.clearAddress);
    if (!record.detail.empty()) {
        line += " " + Quoted(record.clearAddress ? record.detail
                                                 : Masked(record.detail, record.address, address));
    }
    line += " client=" + Token(record.client);
    line += " address=" + address;
    if (!record.limits.empty()) {
        line += " limits=" + Token(record.limits);
    }
    return line + "\n";
}
