#include "jtext/JisEucConversion.h"

#include <cstring>

#include "jtext/CodeDetection.h"
#include "jtext/PairBlocks.h"
#include "jtext/SjisConversion.h"

namespace {

inline bool InRange(uint32_t b, uint32_t low, uint32_t high) {
    return b - low <= high - low;
}

/// First byte of a Shift_JIS pair: 0x81-0x9F or 0xE0-0xEF.
inline bool IsSjisLead(uint32_t b) {
    return InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xEF);
}

inline uint8_t* KanjiIn(uint8_t* d) {
    return reinterpret_cast<uint8_t*>(WriteKanjiIn(reinterpret_cast<char*>(d)));
}

inline uint8_t* KanjiOut(uint8_t* d) {
    return reinterpret_cast<uint8_t*>(WriteKanjiOut(reinterpret_cast<char*>(d)));
}

inline void CopyText(const char* source, char* destination) {
    std::memcpy(destination, source, std::strlen(source) + 1);
}

}  // namespace

namespace {

/// One character of Shift_JIS text to JIS by the byte rules. Returns false
/// when the text ends inside a pair (the lone first byte is dropped).
inline bool SjisToJisStep(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    const uint8_t b = *s;
    if (!IsSjisLead(b)) {
        if (kanjiMode) {
            d = KanjiOut(d);
            kanjiMode = false;
        }
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    if (InRange(c, 0x40, 0xFC)) {
        if (!kanjiMode) {
            d = KanjiIn(d);
            kanjiMode = true;
        }
        uint8_t first = b;
        uint8_t second = c;
        MapSjisToJis(first, second);
        d[0] = first;
        d[1] = second;
    } else {
        // A broken pair stands as it came, in whatever mode is current.
        d[0] = b;
        d[1] = c;
    }
    d += 2;
    s += 2;
    return true;
}

/// One character of EUC-JP text to JIS by the byte rules.
inline bool EucToJisStep(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    const uint8_t b = *s;
    if (!InRange(b, 0xA1, 0xFE)) {
        // CR, LF, ASCII, 0x8E, 0x8F and the other single bytes.
        if (kanjiMode) {
            d = KanjiOut(d);
            kanjiMode = false;
        }
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    if (InRange(c, 0xA1, 0xFE)) {
        if (!kanjiMode) {
            d = KanjiIn(d);
            kanjiMode = true;
        }
        d[0] = static_cast<uint8_t>(b - 0x80);
        d[1] = static_cast<uint8_t>(c - 0x80);
    } else {
        if (kanjiMode) {
            d = KanjiOut(d);
            kanjiMode = false;
        }
        d[0] = b;
        d[1] = c;
    }
    d += 2;
    s += 2;
    return true;
}

/// One character of Shift_JIS text to EUC-JP by the byte rules.
inline bool SjisToEucStep(const uint8_t*& s, uint8_t*& d) {
    const uint8_t b = *s;
    if (!IsSjisLead(b)) {
        // Half-width katakana stay single bytes (no 0x8E single shift).
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    if (InRange(c, 0x40, 0xFC)) {
        uint8_t first = b;
        uint8_t second = c;
        MapSjisToJis(first, second);
        d[0] = static_cast<uint8_t>(first + 0x80);
        d[1] = static_cast<uint8_t>(second + 0x80);
    } else {
        d[0] = b;
        d[1] = c;
    }
    d += 2;
    s += 2;
    return true;
}

/// One character of JIS text to EUC-JP by the byte rules. Returns false
/// after writing a first byte cut off by the end of the text.
inline bool JisToEucStep(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    const uint8_t b = *s;
    if (b == 0x1B) {
        s = reinterpret_cast<const uint8_t*>(
            ParseEscape(reinterpret_cast<const char*>(s), kanjiMode));
        return true;
    }
    if (b == '\n' || b == '\r') {
        kanjiMode = false;
        *d++ = b;
        ++s;
        return true;
    }
    if (!kanjiMode) {
        *d++ = b;
        ++s;
        return true;
    }
    // A first byte cut off by the end is still written.
    *d++ = static_cast<uint8_t>(b + 0x80);
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    *d++ = static_cast<uint8_t>(c + 0x80);
    s += 2;
    return true;
}

/// Shift_JIS and EUC-JP to JIS share one loop and differ only in their
/// pairs: From gives the block test and mapping of a run of whole pairs
/// and the byte-rule step. Runs of pairs go out in kanji mode, runs of
/// single bytes as they stand, anything else one character at a time.
template <typename From>
inline void ToJis(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* const end = s + std::strlen(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    bool kanjiMode = false;
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= jtext_blocks::kBlock) {
            using namespace jtext_blocks;
            const __m128i v = Load(s);
            {
                const long run = From::LeadingPairs(v);
                if (run > 0) {
                    if (!kanjiMode) {
                        d = KanjiIn(d);
                        kanjiMode = true;
                    }
                    Store(d, From::PairsToJis(v));
                    s += run;
                    d += run;
                    continue;
                }
            }
            {
                const long run = LeadingSingles(v);
                if (run > 0) {
                    if (kanjiMode) {
                        d = KanjiOut(d);
                        kanjiMode = false;
                    }
                    Store(d, v);
                    s += run;
                    d += run;
                    continue;
                }
            }
        }
#endif
        if (!From::Step(s, d, kanjiMode)) {
            break;  // cut off inside a pair: the output ends here
        }
    }
    if (kanjiMode) {
        d = KanjiOut(d);
    }
    *d = 0;
}

struct FromSjis {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    static long LeadingPairs(__m128i v) {
        return jtext_blocks::LeadingSjisPairs(v);
    }
    static __m128i PairsToJis(__m128i v) {
        return jtext_blocks::MapSjisPairsToJis(v);
    }
#endif
    static bool Step(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
        return SjisToJisStep(s, d, kanjiMode);
    }
};

struct FromEuc {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    static long LeadingPairs(__m128i v) {
        return jtext_blocks::LeadingEucPairs(v);
    }
    static __m128i PairsToJis(__m128i v) {
        return jtext_blocks::FlipHigh(v);
    }
#endif
    static bool Step(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
        return EucToJisStep(s, d, kanjiMode);
    }
};

}  // namespace

void SjisToJis(const char* source, char* destination) {
    ToJis<FromSjis>(source, destination);
}

void EucToJis(const char* source, char* destination) {
    ToJis<FromEuc>(source, destination);
}

void SjisToEuc(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* const end = s + std::strlen(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= jtext_blocks::kBlock) {
            using namespace jtext_blocks;
            const __m128i v = Load(s);
            {
                const long run = LeadingSjisPairs(v);
                if (run > 0) {
                    Store(d, FlipHigh(MapSjisPairsToJis(v)));
                    s += run;
                    d += run;
                    continue;
                }
            }
            {
                const long run = LeadingSingles(v);
                if (run > 0) {
                    Store(d, v);
                    s += run;
                    d += run;
                    continue;
                }
            }
        }
#endif
        if (!SjisToEucStep(s, d)) {
            break;  // cut off inside a pair: the output ends here
        }
    }
    *d = 0;
}

void JisToEuc(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* const end = s + std::strlen(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    bool kanjiMode = false;
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= jtext_blocks::kBlock) {
            using namespace jtext_blocks;
            const __m128i v = Load(s);
            {
                const long run = kanjiMode ? LeadingJisPairs(v) : LeadingUnescaped(v);
                if (run > 0) {
                    Store(d, kanjiMode ? FlipHigh(v) : v);
                    s += run;
                    d += run;
                    continue;
                }
            }
        }
#endif
        if (!JisToEucStep(s, d, kanjiMode)) {
            break;  // cut off inside a pair: the output ends here
        }
    }
    *d = 0;
}

char* ConvertToJis(const char* source, char* destination) {
    switch (DetectCode(source)) {
        case CodeEuc:
            EucToJis(source, destination);
            break;
        case CodeSjis:
            SjisToJis(source, destination);
            break;
        default:
            CopyText(source, destination);
            break;
    }
    return destination;
}

char* ConvertToEuc(const char* source, char* destination) {
    switch (DetectCode(source)) {
        case CodeJis:
            JisToEuc(source, destination);
            break;
        case CodeSjis:
            SjisToEuc(source, destination);
            break;
        default:
            CopyText(source, destination);
            break;
    }
    return destination;
}
