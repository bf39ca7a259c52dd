#include "jtext/SjisConversion.h"

#include <cstring>

#include "jtext/CodeDetection.h"

namespace {

inline bool InRange(uint32_t b, uint32_t low, uint32_t high) {
    return b - low <= high - low;
}

/// ParseEscape on unsigned bytes, shared by the JIS reader below.
inline const uint8_t* SkipEscape(const uint8_t* p, bool& kanjiMode) {
    const uint32_t x = p[1];
    // ESC $ and ESC K switch to kanji; every other sequence back to ASCII.
    kanjiMode = x == '$' || x == 'K';
    if (x == 0) {
        return p + 1;
    }
    if (x == '$' || x == '(') {
        // Three bytes; the final one is not examined.
        return p[2] == 0 ? p + 2 : p + 3;
    }
    return p + 2;
}

}  // namespace

const char* ParseEscape(const char* position, bool& kanjiMode) {
    return reinterpret_cast<const char*>(
        SkipEscape(reinterpret_cast<const uint8_t*>(position), kanjiMode));
}

void JisToSjis(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    bool kanjiMode = false;
    for (;;) {
        const uint8_t b = *s;
        if (b == 0) {
            break;
        }
        if (b == 0x1B) {
            s = SkipEscape(s, kanjiMode);
            continue;
        }
        if (b == '\n' || b == '\r') {
            kanjiMode = false;
            *d++ = b;
            ++s;
            continue;
        }
        if (!kanjiMode) {
            *d++ = b;
            ++s;
            continue;
        }
        // In kanji mode the next byte is the second of the pair, whatever it is.
        uint8_t first = b;
        uint8_t second = s[1];
        if (second == 0) {
            break;
        }
        MapJisToSjis(first, second);
        d[0] = first;
        d[1] = second;
        d += 2;
        s += 2;
    }
    *d = 0;
}

void EucToSjis(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    for (;;) {
        const uint8_t b = *s;
        if (b == 0) {
            break;
        }
        if (!InRange(b, 0xA1, 0xFE)) {
            // ASCII, and 0x8E/0x8F copied as plain bytes.
            *d++ = b;
            ++s;
            continue;
        }
        const uint8_t c = s[1];
        if (c == 0) {
            break;
        }
        if (InRange(c, 0xA1, 0xFE)) {
            uint8_t first = static_cast<uint8_t>(b - 0x80);
            uint8_t second = static_cast<uint8_t>(c - 0x80);
            MapJisToSjis(first, second);
            d[0] = first;
            d[1] = second;
        } else {
            d[0] = b;
            d[1] = c;
        }
        d += 2;
        s += 2;
    }
    *d = 0;
}

char* ConvertToSjis(const char* source, char* destination) {
    switch (DetectCode(source)) {
        case CodeJis:
            JisToSjis(source, destination);
            break;
        case CodeEuc:
            EucToSjis(source, destination);
            break;
        default:
            std::memcpy(destination, source, std::strlen(source) + 1);
            break;
    }
    return destination;
}
