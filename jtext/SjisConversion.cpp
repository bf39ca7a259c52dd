#include "jtext/SjisConversion.h"

#include <cstring>

#include "jtext/CodeDetection.h"
#include "jtext/PairBlocks.h"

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

namespace {

/// One character of JIS text by the byte rules. Returns false when the text
/// ends inside a pair (the lone first byte is dropped).
inline bool JisStep(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    const uint8_t b = *s;
    if (b == 0x1B) {
        s = SkipEscape(s, kanjiMode);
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
    // In kanji mode the next byte is the second of the pair, whatever it is.
    uint8_t first = b;
    uint8_t second = s[1];
    if (second == 0) {
        return false;
    }
    MapJisToSjis(first, second);
    d[0] = first;
    d[1] = second;
    d += 2;
    s += 2;
    return true;
}

/// One character of EUC-JP text by the byte rules. Returns false when the
/// text ends inside a pair (the lone first byte is dropped).
inline bool EucStep(const uint8_t*& s, uint8_t*& d) {
    const uint8_t b = *s;
    if (!InRange(b, 0xA1, 0xFE)) {
        // ASCII, and 0x8E/0x8F copied as plain bytes.
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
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
    return true;
}

}  // namespace

void JisToSjis(const char* source, char* destination) {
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
                    Store(d, kanjiMode ? MapJisPairsToSjis(v) : v);
                    s += run;
                    d += run;
                    continue;
                }
            }
        }
#endif
        if (!JisStep(s, d, kanjiMode)) {
            break;  // cut off inside a pair: the output ends here
        }
    }
    *d = 0;
}

namespace {

#if defined(PORCHLIGHT_JTEXT_BLOCKS)

/// EUC-JP to Shift_JIS keeps every byte in its place: a whole pair maps to a
/// pair, and every other byte (a broken pair's two included) is copied. Only
/// the pairing decides what a byte becomes, and a run of 0xA1-0xFE bytes
/// pairs up from its start. So blocks of 64 bytes are converted whole, the
/// pairing worked out on bit masks, with no test on the data between blocks.
/// A pair that straddles two blocks is carried: the byte before the block is
/// a first byte, and the block's first byte is its second. Returns the
/// position reached; *pending tells whether the byte before it is a first
/// byte whose pair is still open (the caller steps back over it).
const uint8_t* EucBlocksToSjis(const uint8_t* s, const uint8_t* end, uint8_t*& d, bool& pending) {
    using namespace jtext_blocks;
    constexpr long kSpan = 64;
    uint64_t carry = 0;  // 1 when the byte before s is a first byte
    __m128i previousBytes = _mm_setzero_si128();
    // The first-byte mask of the bytes before: its last lane marks a
    // whole pair that straddles into this block.
    __m128i previousFirsts = _mm_setzero_si128();
    // Byte s[kSpan] is read as the look-ahead; the terminator may be that byte.
    while (end - s >= kSpan) {
        __m128i v[4];
        uint64_t inRange = 0;
        for (int k = 0; k < 4; ++k) {
            v[k] = Load(s + 16 * k);
            inRange |= static_cast<uint64_t>(
                           static_cast<uint32_t>(Mask(jtext_blocks::InRange(v[k], 0xA1, 0xFE))))
                       << (16 * k);
        }
        const uint64_t next = InRange(s[kSpan], 0xA1, 0xFE) ? 1 : 0;
        const uint64_t firsts = RunPairStarts(inRange & ~carry);
        const uint64_t whole = firsts & ((inRange >> 1) | (next << 63));
        carry = firsts >> 63;
        for (int k = 0; k < 4; ++k) {
            const __m128i firstMask = ExpandBits(static_cast<uint32_t>(whole >> (16 * k)));
            const __m128i secondMask = Preceding(firstMask, previousFirsts);
            const __m128i before = Preceding(v[k], previousBytes);
            __m128i out = Select(firstMask, EucFirstToSjis(v[k]), v[k]);
            out = Select(secondMask, EucSecondToSjis(before, v[k]), out);
            Store(d + 16 * k, out);
            previousBytes = v[k];
            previousFirsts = firstMask;
        }
        s += kSpan;
        d += kSpan;
    }
    pending = carry != 0;
    return s;
}

#endif

}  // namespace

void EucToSjis(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* const end = s + std::strlen(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    bool pending = false;
    s = EucBlocksToSjis(s, end, d, pending);
    if (pending) {
        // The last block ended on a first byte: take that pair by the rules.
        --s;
        --d;
    }
#endif
    while (s < end) {
        if (!EucStep(s, d)) {
            break;  // cut off inside a pair: the output ends here
        }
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
