#include "smtp/ServerCapabilities.h"

#include <cstring>
#include <string_view>

#include "textbytes/TextBytes.h"

namespace {

bool SameWord(const char* begin, std::size_t length, const char* word) {
    return EqualNoCase(std::string_view(begin, length), word);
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
