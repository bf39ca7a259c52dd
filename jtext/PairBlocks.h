#pragma once

// Sixteen-byte blocks for the converters' fast paths. At a character
// boundary, the run of whole two-byte characters (or of one-byte characters)
// at the start of the next sixteen bytes is converted at once; the character
// that ends the run goes through the byte rules. A block is converted whole
// and stored whole, but only the run is kept: the callers take blocks only
// where the destination has room for sixteen more bytes. The arithmetic is
// that of MapJisToSjis and MapSjisToJis, lane by lane. Internal to jtext.

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#define PORCHLIGHT_JTEXT_BLOCKS 1

namespace jtext_blocks {

constexpr long kBlock = 16;

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Bytes(int value) {
    return _mm_set1_epi8(static_cast<char>(value));
}

inline __m128i Words(int value) {
    return _mm_set1_epi16(static_cast<short>(value));
}

/// 0xFF in every byte lying in low..high (unsigned).
inline __m128i InRange(__m128i v, int low, int high) {
    const __m128i shifted = _mm_sub_epi8(v, Bytes(low));
    const __m128i over = _mm_subs_epu8(shifted, Bytes(high - low));
    return _mm_cmpeq_epi8(over, _mm_setzero_si128());
}

inline int Mask(__m128i v) {
    return _mm_movemask_epi8(v);
}

/// Index of the first clear bit of a 16-bit mask, 16 when all are set.
inline long FirstClear(int mask) {
    return __builtin_ctz(static_cast<unsigned>(~mask & 0xFFFF) | 0x10000u);
}

/// Bytes at the start of the block below 0x80: one-byte characters in
/// Shift_JIS and EUC-JP alike.
inline long LeadingSingles(__m128i v) {
    return FirstClear(~Mask(v) & 0xFFFF);
}

/// Bytes at the start of the block that form whole EUC-JP pairs (both bytes
/// 0xA1-0xFE), an even count.
inline long LeadingEucPairs(__m128i v) {
    return FirstClear(Mask(InRange(v, 0xA1, 0xFE))) & ~1L;
}

/// Bytes at the start of the block that form whole Shift_JIS pairs (first
/// byte 0x81-0x9F or 0xE0-0xEF, second byte 0x40-0xFC), an even count.
inline long LeadingSjisPairs(__m128i v) {
    const int lead = Mask(_mm_or_si128(InRange(v, 0x81, 0x9F), InRange(v, 0xE0, 0xEF)));
    const int trail = Mask(InRange(v, 0x40, 0xFC));
    const int pairs = lead & (trail >> 1) & 0x5555;
    return FirstClear(pairs | 0xAAAA);
}

/// In kanji mode: bytes at the start of the block that form whole JIS pairs
/// (a first byte other than ESC, LF and CR), an even count.
inline long LeadingJisPairs(__m128i v) {
    const __m128i stop =
        _mm_or_si128(_mm_cmpeq_epi8(v, Bytes(0x1B)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, Bytes('\n')), _mm_cmpeq_epi8(v, Bytes('\r'))));
    return FirstClear(~Mask(stop) | 0xAAAA);
}

/// In ASCII mode: bytes at the start of the block before the first ESC.
inline long LeadingUnescaped(__m128i v) {
    return FirstClear(~Mask(_mm_cmpeq_epi8(v, Bytes(0x1B))) & 0xFFFF);
}

/// Eight valid Shift_JIS pairs mapped to JIS X 0208 pairs.
inline __m128i MapSjisPairsToJis(__m128i v) {
    const __m128i low = Words(0x00FF);
    const __m128i s1 = _mm_and_si128(v, low);
    const __m128i s2 = _mm_srli_epi16(v, 8);
    // adjust is 1 (all ones here) when s2 < 0x9F.
    const __m128i adjust = _mm_cmplt_epi16(s2, Words(0x9F));
    const __m128i rowOffset =
        _mm_add_epi16(Words(0x70), _mm_and_si128(_mm_cmpgt_epi16(s1, Words(0x9F)), Words(0x40)));
    const __m128i adjustedCell = _mm_sub_epi16(Words(0x1F), _mm_cmpgt_epi16(s2, Words(0x7F)));
    const __m128i cellOffset =
        _mm_or_si128(_mm_and_si128(adjust, adjustedCell), _mm_andnot_si128(adjust, Words(0x7E)));
    const __m128i first = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(s1, rowOffset), 1), adjust);
    const __m128i second = _mm_sub_epi16(s2, cellOffset);
    return _mm_or_si128(_mm_and_si128(first, low), _mm_slli_epi16(second, 8));
}

/// Byte j of the result is 0xFF when bit j of the low 16 bits is set.
inline __m128i ExpandBits(uint32_t bits) {
    const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(bits & 0xFFFF));
    v = _mm_unpacklo_epi8(v, v);   // low byte twice, high byte twice
    v = _mm_unpacklo_epi16(v, v);  // each four times
    v = _mm_unpacklo_epi32(v, v);  // each eight times
    return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}

/// The sixteen bytes that precede those of current: the last byte of
/// previous, then current's first fifteen.
inline __m128i Preceding(__m128i current, __m128i previous) {
    return _mm_or_si128(_mm_slli_si128(current, 1), _mm_srli_si128(previous, 15));
}

/// Lane by lane: a or b by a byte mask (0xFF takes a).
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

/// Byte by byte: 0xFF where v >= bound (unsigned).
inline __m128i AtLeast(__m128i v, int bound) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, Bytes(bound)), v);
}

/// The Shift_JIS first byte of each EUC-JP first byte c1 (0xA1-0xFE), that
/// is MapJisToSjis of j1 = c1 - 0x80: ((j1 + 1) >> 1) + 0x70, plus 0x40 from
/// row 0x5F on. (c1 + 1) >> 1 is ((j1 + 1) >> 1) + 0x40.
inline __m128i EucFirstToSjis(__m128i c1) {
    const __m128i half = _mm_avg_epu8(c1, _mm_setzero_si128());
    const __m128i upper = _mm_and_si128(AtLeast(c1, 0xDF), Bytes(0x40));
    return _mm_add_epi8(_mm_add_epi8(half, Bytes(0x30)), upper);
}

/// The Shift_JIS second byte of each EUC-JP second byte c2 whose first byte
/// is c1: j2 + 0x7E for an even row (c2 - 2), else j2 + 0x20 above cell 0x5F
/// and j2 + 0x1F up to it (c2 - 0x60, c2 - 0x61).
inline __m128i EucSecondToSjis(__m128i c1, __m128i c2) {
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(c1, Bytes(1)), Bytes(1));
    const __m128i oddOffset = _mm_add_epi8(Bytes(0x61), AtLeast(c2, 0xE0));
    return _mm_sub_epi8(c2, Select(odd, oddOffset, Bytes(2)));
}

/// The Shift_JIS first byte of each JIS first byte j1 (any value):
/// ((j1 + 1) >> 1) + 0x70, plus 0x40 from row 0x5F on.
inline __m128i JisFirstToSjis(__m128i j1) {
    const __m128i half = _mm_avg_epu8(j1, _mm_setzero_si128());
    const __m128i upper = _mm_and_si128(AtLeast(j1, 0x5F), Bytes(0x40));
    return _mm_add_epi8(_mm_add_epi8(half, Bytes(0x70)), upper);
}

/// The Shift_JIS second byte of each JIS second byte j2 whose first byte is
/// j1: j2 + 0x7E for an even row, else j2 + 0x20 above 0x5F, j2 + 0x1F up
/// to it.
inline __m128i JisSecondToSjis(__m128i j1, __m128i j2) {
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(j1, Bytes(1)), Bytes(1));
    const __m128i oddOffset = _mm_sub_epi8(Bytes(0x1F), AtLeast(j2, 0x60));
    return _mm_add_epi8(j2, Select(odd, oddOffset, Bytes(0x7E)));
}

/// Bit i set when byte i of the 64 at p equals value.
inline uint64_t Equal64(const __m128i* v, int value) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        const auto lane = static_cast<uint32_t>(Mask(_mm_cmpeq_epi8(v[k], Bytes(value))));
        bits |= static_cast<uint64_t>(lane) << (16 * k);
    }
    return bits;
}

/// Pair starts in a run of bytes that pair with any neighbour of the run.
/// inRange has bit i set when byte i may be either byte of a pair, and every
/// run of set bits begins on a character boundary. Returns the bits of the
/// first bytes: those at an even distance from the start of their run.
inline uint64_t RunPairStarts(uint64_t inRange) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = inRange & ~(inRange << 1);
    // Adding a run's start bit clears the whole run: runs that start on an
    // odd bit are the ones cleared by adding the odd starts.
    const uint64_t oddRuns = inRange & ~(inRange + (starts & ~kEven));
    return inRange & (kEven ^ oddRuns);
}

/// Flips the high bit of every byte: EUC-JP pair bytes to JIS and back.
inline __m128i FlipHigh(__m128i v) {
    return _mm_xor_si128(v, Bytes(0x80));
}

}  // namespace jtext_blocks

#endif
