/*
 * Lower-cases the number in one pass while checking its bytes, then returns that copy or, failing
 * the checks, a hash of it.
 */
#include "guard/ListTag.h"

#include "guard/KeyedHash.h"
#include "textbytes/TextBytes.h"

std::string ListTag(const char* number) {
    std::string lowered;
    bool plain = true;
    for (const char* p = number; *p != '\0'; ++p) {
        char c = LowerAscii(*p);
        plain = plain && IsListTagByte(c);
        lowered.push_back(c);
    }
    // An empty number leaves plain true, so it is tested for here and gets a hashed name.
    if (plain && !lowered.empty() && lowered.size() <= kListTagMaxPlain) {
        return lowered;
    }
    unsigned char hash[Guard::kHashSize];
    Guard::KeyedHash(nullptr, 0, lowered.data(), lowered.size(), hash, sizeof hash);
    static const char kHex[] = "0123456789abcdef";
    std::string name = "h";
    for (unsigned char b : hash) {
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 15]);
    }
    return name;
}
