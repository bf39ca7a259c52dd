/*
 * Splits the address at its last '@' and joins the shortened local part to the domain.
 */
#include "guard/MailboxKey.h"

#include <cstring>

#include "textbytes/TextBytes.h"

std::string MailboxKey(const char* address) {
    const char* at = std::strrchr(address, '@');
    std::string key;
    const char* p = address;
    if (at != nullptr) {
        const char* plus = std::strchr(address, '+');
        const char* localEnd = plus != nullptr && plus < at ? plus : at;
        for (; p != localEnd; ++p) {
            key.push_back(LowerAscii(*p));
        }
        p = at;
    }
    for (; *p != '\0'; ++p) {
        key.push_back(LowerAscii(*p));
    }
    return key;
}
