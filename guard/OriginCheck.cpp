/*
 * Walks the allowed list in place, one entry at a time, and compares each with the request's
 * origin by length and then byte by byte, ignoring ASCII case; no state is kept between calls.
 */
#include "guard/OriginCheck.h"

#include <cstddef>
#include <cstring>

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    if (aLength != bLength) {
        return false;
    }
    for (std::size_t i = 0; i < aLength; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool IsAllowedOrigin(const char* allowed, const char* origin, const char* fetchSite) {
    if (origin == nullptr) {
        // Other values, such as "same-site" or "none", pass here.
        return fetchSite == nullptr || std::strcmp(fetchSite, "cross-site") != 0;
    }
    std::size_t originLength = std::strlen(origin);
    if (SameText(origin, originLength, "null", 4)) {
        return false;
    }
    const char* p = allowed;
    while (*p != '\0') {
        while (IsSeparator(*p)) {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) {
            ++p;
        }
        std::size_t length = static_cast<std::size_t>(p - start);
        if (length > 1 && start[length - 1] == '/') {
            --length;
        }
        // Separators at the end of the list leave an entry of length 0, which would otherwise
        // match an empty Origin.
        if (length > 0 && SameText(start, length, origin, originLength)) {
            return true;
        }
    }
    return false;
}
