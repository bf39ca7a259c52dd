#include "jtext/SjisConversion.h"

#include <cstring>

#include "jtext/CodeDetection.h"
#include "jtext/PairBlocks.h"
#include "jtext/TextBytes.h"

using namespace jtext_bytes;

const char* ParseEscape(const char* position, bool& kanjiMode) {
    return reinterpret_cast<const char*>(
        SkipEscape(reinterpret_cast<const uint8_t*>(position), kanjiMode));
}

namespace {

/// One character of EUC-JP text by the byte rules. Returns false when the
/// text ends inside a pair (the lone first byte is dropped).
inline bool EucStep(const uint8_t*& s, uint8_t*& d) {
    const uint8_t b = *s;
    if (!IsEucPairByte(b)) {
        // ASCII, and 0x8E/0x8F copied as plain bytes.
        *d++ = b;
        ++s;
        return true;
    }
    const uint8_t c = s[1];
    if (c == 0) {
        return false;
    }
    if (IsEucPairByte(c)) {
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

#if defined(PORCHLIGHT_JTEXT_BLOCKS)

/// Copies the first count (at most 64) of the bytes at s, in 32-byte
/// pieces: up to 64 bytes are written, the callers keep only count.
inline void CopyFront(uint8_t* d, const uint8_t* s, uint32_t count) {
    using namespace jtext_blocks;
    Store(d, Load(s));
    Store(d + 16, Load(s + 16));
    if (count > 32) {
        Store(d + 32, Load(s + 32));
        Store(d + 48, Load(s + 48));
    }
}

/// Converts the 64 bytes at s, a character boundary, at once when they are
/// of the plain form of JIS text: every ESC starts an escape sequence whose
/// bytes hold no ESC, CR or LF, and in kanji mode no ESC, CR or LF stands
/// where a pair's second byte belongs. Then the escape sequences are dropped,
/// the pairs of kanji mode mapped and every other byte copied, as the byte
/// rules do. An escape sequence cut by the block's end, or a pair, is left
/// for the next block. Advances s, d and kanjiMode and returns true; returns
/// false, having changed nothing, when the block is not of the plain form.
/// Needs 128 readable source bytes at s and as many of room at d.
bool JisBlockToSjis(const uint8_t*& s, uint8_t*& d, bool& kanjiMode) {
    using namespace jtext_blocks;
    __m128i v[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = Load(s + 16 * k);
    }
    const uint64_t esc = Equal64(v, 0x1B);
    const uint64_t stops = esc | Equal64(v, '\n') | Equal64(v, '\r');
    const uint64_t dollar = Equal64(v, '$') >> 1;  // bit i: byte i + 1 is '$'
    const uint64_t letterK = Equal64(v, 'K') >> 1;
    const uint64_t paren = Equal64(v, '(') >> 1;
    const uint64_t longEsc = esc & (dollar | paren);  // ESC $ x and ESC ( x
    // An escape sequence that runs past the block: stop before its ESC.
    const uint64_t cut = (esc & (1ull << 63)) | (longEsc & (1ull << 62));
    uint32_t commit = cut != 0 ? static_cast<uint32_t>(__builtin_ctzll(cut)) : 64;
    if ((((esc << 1) | (longEsc << 2)) & stops) != 0) {
        return false;  // an ESC, CR or LF inside an escape sequence
    }
    // Kanji mode runs from after each ESC $ x and ESC K (and from the start
    // when the block begins in it) up to the next ESC, CR or LF.
    const uint64_t kanjiStarts =
        (((esc & dollar) << 3) | ((esc & letterK) << 2) | (kanjiMode ? 1u : 0u)) & ~stops;
    const uint64_t kanji = (stops - kanjiStarts) & ~stops;
    const uint64_t firsts = RunPairStarts(kanji);
    uint64_t kept = commit == 64 ? ~0ull : (1ull << commit) - 1;
    if (commit == 64 && (firsts >> 63) != 0) {
        commit = 63;  // the last pair straddles the block's end
        kept >>= 1;
    }
    if ((firsts & ~(kanji >> 1) & kept) != 0) {
        return false;  // an ESC, CR or LF where a second byte belongs
    }
    alignas(16) uint8_t scratch[128];
    __m128i previousBytes = _mm_setzero_si128();
    __m128i previousFirsts = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i firstMask = ExpandBits(static_cast<uint32_t>(firsts >> (16 * k)));
        const __m128i secondMask = Preceding(firstMask, previousFirsts);
        const __m128i before = Preceding(v[k], previousBytes);
        __m128i out = Select(firstMask, JisFirstToSjis(v[k]), v[k]);
        out = Select(secondMask, JisSecondToSjis(before, v[k]), out);
        Store(scratch + 16 * k, out);
        Store(scratch + 64 + 16 * k, _mm_setzero_si128());
        previousBytes = v[k];
        previousFirsts = firstMask;
    }
    // Everything but the escape sequences, in order.
    uint64_t heads = esc & kept;
    uint32_t from = 0;
    while (heads != 0) {
        const auto head = static_cast<uint32_t>(__builtin_ctzll(heads));
        CopyFront(d, scratch + from, head - from);
        d += head - from;
        from = head + (((longEsc >> head) & 1) != 0 ? 3 : 2);
        heads &= heads - 1;
    }
    CopyFront(d, scratch + from, commit - from);
    d += commit - from;
    // The mode after the block is set by its last ESC, CR or LF.
    const uint64_t lastStops = stops & kept;
    if (lastStops != 0) {
        const auto last = static_cast<uint32_t>(63 - __builtin_clzll(lastStops));
        kanjiMode = ((esc >> last) & 1) != 0 && (s[last + 1] == '$' || s[last + 1] == 'K');
    }
    s += commit;
    return true;
}

#endif

}  // namespace

void JisToSjis(const char* source, char* destination) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* const end = s + std::strlen(source);
    auto* d = reinterpret_cast<uint8_t*>(destination);
    bool kanjiMode = false;
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= 128) {
            if (JisBlockToSjis(s, d, kanjiMode)) {
                continue;
            }
            // Not of the plain form: these 64 bytes by the byte rules. The
            // text goes on well past them, so no step meets its end.
            const uint8_t* const stretchEnd = s + 64;
            while (s < stretchEnd) {
                JisStep<JisPairToSjis>(s, d, kanjiMode);
            }
            continue;
        }
#endif
        if (!JisStep<JisPairToSjis>(s, d, kanjiMode)) {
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
        const uint64_t next = IsEucPairByte(s[kSpan]) ? 1 : 0;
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
