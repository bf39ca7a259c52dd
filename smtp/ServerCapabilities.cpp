#include "smtp/ServerCapabilities.h"

#include <cstring>

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameWord(const char* begin, std::size_t length, const char* word) {
    if (std::strlen(word) != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (Upper(begin[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void ServerCapabilities::NoteLine(const char* line, bool first) {
    // "250-KEYWORD params" or "250 KEYWORD params": the code and its
    // separator take four bytes.
    if (first || std::strlen(line) < 5) {
        return;
    }
    const char* p = line + 4;
    const char* keyword = p;
    while (*p != '\0' && !IsSpace(*p)) {
        ++p;
    }
    const std::size_t keywordLength = static_cast<std::size_t>(p - keyword);
    if (SameWord(keyword, keywordLength, "STARTTLS")) {
        startTls = true;
        return;
    }
    if (!SameWord(keyword, keywordLength, "AUTH")) {
        return;
    }
    while (*p != '\0') {
        while (IsSpace(*p)) {
            ++p;
        }
        const char* mechanism = p;
        while (*p != '\0' && !IsSpace(*p)) {
            ++p;
        }
        const std::size_t length = static_cast<std::size_t>(p - mechanism);
        if (length == 0) {
            break;
        }
        authPlain = authPlain || SameWord(mechanism, length, "PLAIN");
        authLogin = authLogin || SameWord(mechanism, length, "LOGIN");
        if (!auth.empty()) {
            auth += ' ';
        }
        auth.append(mechanism, length);
    }
}

std::string EncodeBase64(const char* data, std::size_t length) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        auto a = static_cast<unsigned char>(data[i]);
        auto b = static_cast<unsigned char>(data[i + 1]);
        auto c = static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 0x03) << 4) | (b >> 4)];
        out += kAlphabet[((b & 0x0F) << 2) | (c >> 6)];
        out += kAlphabet[c & 0x3F];
    }
    if (i + 1 == length) {
        auto a = static_cast<unsigned char>(data[i]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[(a & 0x03) << 4];
        out += "==";
    } else if (i + 2 == length) {
        auto a = static_cast<unsigned char>(data[i]);
        auto b = static_cast<unsigned char>(data[i + 1]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 0x03) << 4) | (b >> 4)];
        out += kAlphabet[(b & 0x0F) << 2];
        out += '=';
    }
    return out;
}
