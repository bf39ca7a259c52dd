#include "jtext/JisEucConversion.h"

#include <cstring>

#include "jtext/CodeDetection.h"
#include "jtext/PairBlocks.h"
#include "jtext/SjisConversion.h"
#include "jtext/TextBytes.h"

using namespace jtext_bytes;

namespace {

inline uint8_t* KanjiIn(uint8_t* d) {
    return reinterpret_cast<uint8_t*>(WriteKanjiIn(reinterpret_cast<char*>(d)));
}

inline uint8_t* KanjiOut(uint8_t* d) {
    return reinterpret_cast<uint8_t*>(WriteKanjiOut(reinterpret_cast<char*>(d)));
}

inline void CopyText(const char* source, char* destination) {
    std::memcpy(destination, source, std::strlen(source) + 1);
}

/// One character of Shift_JIS or EUC-JP text to JIS by the byte rules;
/// From gives the code's pairs (see FromSjis below). A whole pair enters
/// kanji mode when needed and goes out mapped; a broken pair goes out as it
/// came, after leaving kanji mode when From says so; every other byte leaves
/// kanji mode and is copied. Returns false when the text ends inside a pair
/// (the lone first byte is dropped).
template <typename From>
inline bool ToJisStep(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    const uint8_t b = *s;
    if (!From::IsFirst(b)) {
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
    if (From::IsSecond(c)) {
        if (!kanjiMode) {
            d = KanjiIn(d);
            kanjiMode = true;
        }
        uint8_t first = b;
        uint8_t second = c;
        From::MapToJis(first, second);
        d[0] = first;
        d[1] = second;
    } else {
        if (From::kBrokenPairLeavesKanji && kanjiMode) {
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
    if (!IsMappedSjisLead(b)) {
        // Half-width katakana stay single bytes (no 0x8E single shift).
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    if (IsMappedSjisTrail(c)) {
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

/// Shift_JIS and EUC-JP to JIS share one loop and differ only in their
/// pairs: From gives the block test and mapping of a run of whole pairs
/// and the pairs of the byte-rule step. Runs of pairs go out in kanji mode, runs of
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
        if (!ToJisStep<From>(s, d, kanjiMode)) {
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
    static bool IsFirst(uint32_t b) {
        return IsMappedSjisLead(b);
    }
    static bool IsSecond(uint32_t c) {
        return IsMappedSjisTrail(c);
    }
    static void MapToJis(uint8_t& first, uint8_t& second) {
        MapSjisToJis(first, second);
    }
    // A broken pair stands as it came, in whatever mode is current.
    static constexpr bool kBrokenPairLeavesKanji = false;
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
    static bool IsFirst(uint32_t b) {
        return IsEucPairByte(b);
    }
    static bool IsSecond(uint32_t c) {
        return IsEucPairByte(c);
    }
    static void MapToJis(uint8_t& first, uint8_t& second) {
        first = static_cast<uint8_t>(first - 0x80);
        second = static_cast<uint8_t>(second - 0x80);
    }
    static constexpr bool kBrokenPairLeavesKanji = true;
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
        if (!JisStep<JisPairToEuc>(s, d, kanjiMode)) {
            break;  // cut off inside a pair: the output ends here
        }
    }
    *d = 0;
}

char* ConvertDetected(const char* source, ZCodeKind code, ZCodeKind target, char* destination) {
    if (target == CodeSjis) {
        if (code == CodeJis) {
            JisToSjis(source, destination);
        } else if (code == CodeEuc) {
            EucToSjis(source, destination);
        } else {
            CopyText(source, destination);
        }
    } else if (target == CodeEuc) {
        if (code == CodeJis) {
            JisToEuc(source, destination);
        } else if (code == CodeSjis) {
            SjisToEuc(source, destination);
        } else {
            CopyText(source, destination);
        }
    } else if (code == CodeEuc) {
        EucToJis(source, destination);
    } else if (code == CodeSjis) {
        SjisToJis(source, destination);
    } else {
        CopyText(source, destination);
    }
    return destination;
}

char* ConvertToJis(const char* source, char* destination) {
    return ConvertDetected(source, DetectCode(source), CodeJis, destination);
}

char* ConvertToEuc(const char* source, char* destination) {
    return ConvertDetected(source, DetectCode(source), CodeEuc, destination);
}
