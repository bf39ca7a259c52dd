/*
 * Judges a request by its Origin, compared with each word of a list walked in place, or by
 * fetchSite when there is no Origin.
 */
#include "guard/OriginCheck.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "textbytes/TextBytes.h"

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool IsAllowedOrigin(const char* allowed, const char* origin, const char* fetchSite) {
    if (origin == nullptr) {
        // The match is exact: "same-site" and "none" pass.
        return fetchSite == nullptr || std::strcmp(fetchSite, "cross-site") != 0;
    }
    std::size_t originLength = std::strlen(origin);
    if (EqualNoCase(std::string_view(origin, originLength), "null")) {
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
        // Drops one '/' only, and a lone "/" keeps its length of 1.
        if (length > 1 && start[length - 1] == '/') {
            --length;
        }
        // Separators at the list's end leave an empty last word, which would otherwise match an
        // empty Origin.
        if (length > 0 &&
            EqualNoCase(std::string_view(start, length), std::string_view(origin, originLength))) {
            return true;
        }
    }
    return false;
}
