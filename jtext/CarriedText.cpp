#include "jtext/CarriedText.h"

#include "jtext/PairBlocks.h"
#include "jtext/TextBytes.h"
#include "textbytes/TextBytes.h"

using namespace jtext_bytes;

namespace {

// Each code's reading is a type with a State, a Step and (where the blocks
// are built) Blocks:
// - Step looks at the character at s: when it is carried, moves s past it
//   and returns UncarriedNothing; otherwise leaves s on it and returns what
//   it is. It reads no byte past the terminating NUL.
// - Blocks takes the text from s, a character boundary, 64 bytes at a time
//   for as long as they hold only what is carried and kReach bytes are left
//   at the block, and returns the character boundary where it stopped (at or
//   before the block it did not take), with the state there. A pair or an
//   escape sequence that straddles two blocks is carried over in its own
//   variables, so that where a block starts never waits for the work on the
//   one before. A block refused may hold nothing wrong after all: the caller
//   then takes it one character at a time.

/// A JIS X 0208 byte of JIS text: 0x21-0x7E.
inline bool IsJisPairByte(uint32_t b) {
    return InRange(b, 0x21, 0x7E);
}

/// The step of Shift_JIS or EUC-JP: Code tells a first byte, a second byte
/// that makes a pair with it, and what a byte of 0x80 or above that starts
/// no pair is (Single looks at it and at the bytes after it, up to the NUL).
template <typename Code>
inline ZUncarriedKind PairCodeStep(const uint8_t*& s) {
    const uint8_t b = *s;
    if (b < 0x80) {
        ++s;
        return UncarriedNothing;
    }
    if (!Code::IsFirst(b)) {
        return Code::Single(s);
    }
    if (!Code::IsSecond(s[1])) {
        return UncarriedInvalidByte;
    }
    s += 2;
    return UncarriedNothing;
}

#if defined(PORCHLIGHT_JTEXT_BLOCKS)

/// The 64 bytes at s in four lanes.
inline void Load64(const uint8_t* s, __m128i* v) {
    for (int k = 0; k < 4; ++k) {
        v[k] = jtext_blocks::Load(s + 16 * k);
    }
}

/// Bit i set when byte i of the 64 passes test, a lane-wise test giving 0xFF
/// bytes. The tests are combined lane by lane before the bits are taken.
template <typename LaneTest>
inline uint64_t Bits64(const __m128i* v, LaneTest test) {
    // Written out: the compiler keeps a loop here, and its shifts by a
    // count in a register.
    const auto lane = [&test](__m128i bytes) {
        return static_cast<uint64_t>(static_cast<uint32_t>(jtext_blocks::Mask(test(bytes))));
    };
    return lane(v[0]) | lane(v[1]) << 16 | lane(v[2]) << 32 | lane(v[3]) << 48;
}

/// Bit i set when byte i of the 64 is 0x80 or above.
inline uint64_t High64(const __m128i* v) {
    return Bits64(v, [](__m128i lane) { return lane; });
}

/// True when any of the 64 bytes is 0x80 or above.
inline bool AnyHigh(const __m128i* v) {
    return jtext_blocks::Mask(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]))) !=
           0;
}

/// The blocks of Shift_JIS or EUC-JP: Code gives the lane tests of a first
/// byte's range and of a valid second byte; every other byte is a character
/// of its own, carried when it is below 0x80. A run of first-byte values
/// starts on a character boundary (the byte before it is no first byte) and
/// pairs up from its start, as in the converters, so the pairs are those of
/// RunPairStarts; a run of odd length takes the byte after it as its last
/// second byte, in the next block when the run ends the block.
template <typename Code>
const uint8_t* PairCodeBlocks(const uint8_t* s, const uint8_t* end) {
    uint64_t carry = 0;  // 1 when the byte before s is a first byte
    for (; end - s >= Code::kReach; s += 64) {
        __m128i v[4];
        Load64(s, v);
        const uint64_t firstRange = Bits64(v, Code::FirstLane);
        const uint64_t firsts = jtext_blocks::RunPairStarts(firstRange & ~carry);
        const uint64_t seconds = (firsts << 1) | carry;
        const uint64_t bad =
            (seconds & ~Bits64(v, Code::SecondLane)) | (High64(v) & ~(firsts | seconds));
        if (bad != 0) {
            break;
        }
        carry = firsts >> 63;
    }
    return s - carry;
}

#endif

/// A text of no recognised code: only ASCII is carried.
struct UnrecognisedReading {
    struct State {};
    static ZUncarriedKind Step(const uint8_t*& s, State&) {
        if (*s >= 0x80) {
            return UncarriedUnrecognisedByte;
        }
        ++s;
        return UncarriedNothing;
    }
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    static constexpr long kReach = 64;
    static const uint8_t* Blocks(const uint8_t* s, const uint8_t* end, State&) {
        for (; end - s >= kReach; s += 64) {
            __m128i v[4];
            Load64(s, v);
            if (AnyHigh(v)) {
                break;
            }
        }
        return s;
    }
#endif
};

struct SjisReading {
    struct State {};
    static bool IsFirst(uint32_t b) { return IsMappedSjisLead(b); }
    // A second byte of 0x7F, below 0x40 or above 0xFC (the end included)
    // makes no character.
    static bool IsSecond(uint32_t c) { return IsSjisTrailByte(static_cast<unsigned char>(c)); }
    static ZUncarriedKind Single(const uint8_t* s) {
        return InRange(*s, 0xA1, 0xDF) ? UncarriedHalfWidthKatakana : UncarriedInvalidByte;
    }
    static ZUncarriedKind Step(const uint8_t*& s, State&) { return PairCodeStep<SjisReading>(s); }
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    static constexpr long kReach = 64;
    static __m128i FirstLane(__m128i lane) {
        using namespace jtext_blocks;
        return _mm_or_si128(InRange(lane, 0x81, 0x9F), InRange(lane, 0xE0, 0xEF));
    }
    static __m128i SecondLane(__m128i lane) {
        using namespace jtext_blocks;
        return _mm_andnot_si128(_mm_cmpeq_epi8(lane, Bytes(0x7F)), InRange(lane, 0x40, 0xFC));
    }
    static const uint8_t* Blocks(const uint8_t* s, const uint8_t* end, State&) {
        return PairCodeBlocks<SjisReading>(s, end);
    }
#endif
};

struct EucReading {
    struct State {};
    static bool IsFirst(uint32_t b) { return IsEucPairByte(b); }
    static bool IsSecond(uint32_t c) { return IsEucPairByte(c); }
    static ZUncarriedKind Single(const uint8_t* s) {
        if (s[0] == 0x8E) {
            return InRange(s[1], 0xA1, 0xDF) ? UncarriedHalfWidthKatakana : UncarriedInvalidByte;
        }
        if (s[0] == 0x8F) {
            return IsEucPairByte(s[1]) && IsEucPairByte(s[2]) ? UncarriedJisX0212
                                                              : UncarriedInvalidByte;
        }
        return UncarriedInvalidByte;
    }
    static ZUncarriedKind Step(const uint8_t*& s, State&) { return PairCodeStep<EucReading>(s); }
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    static constexpr long kReach = 64;
    static __m128i FirstLane(__m128i lane) {
        return jtext_blocks::InRange(lane, 0xA1, 0xFE);
    }
    static __m128i SecondLane(__m128i lane) {
        return jtext_blocks::InRange(lane, 0xA1, 0xFE);
    }
    static const uint8_t* Blocks(const uint8_t* s, const uint8_t* end, State&) {
        return PairCodeBlocks<EucReading>(s, end);
    }
#endif
};

struct JisReading {
    struct State {
        bool kanjiMode = false;
    };

    /// What the escape sequence at p (an ESC) switches to, when it is not
    /// one the conversions carry.
    static ZUncarriedKind EscapeKind(const uint8_t* p) {
        const uint8_t x = p[1];
        if (x == 'K' || x == 'H') {
            return UncarriedNothing;
        }
        if (x == '$') {
            const uint8_t y = p[2];
            if (y == 'B' || y == '@') {
                return UncarriedNothing;
            }
            return y == '(' && p[3] == 'D' ? UncarriedJisX0212 : UncarriedEscape;
        }
        if (x == '(') {
            const uint8_t y = p[2];
            if (y == 'B' || y == 'J') {
                return UncarriedNothing;
            }
            return y == 'I' ? UncarriedHalfWidthKatakana : UncarriedEscape;
        }
        return UncarriedEscape;
    }

    static ZUncarriedKind Step(const uint8_t*& s, State& state) {
        const uint8_t b = *s;
        if (b >= 0x80) {
            return UncarriedInvalidByte;
        }
        if (b == 0x1B) {
            const ZUncarriedKind kind = EscapeKind(s);
            if (kind == UncarriedNothing) {
                s = SkipEscape(s, state.kanjiMode);
            }
            return kind;
        }
        if (b == '\n' || b == '\r') {
            state.kanjiMode = false;
        } else if (state.kanjiMode) {
            if (!IsJisPairByte(b) || !IsJisPairByte(s[1])) {
                return UncarriedInvalidByte;
            }
            ++s;
        }
        ++s;
        return UncarriedNothing;
    }

#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    // The two bytes after an ESC near the block's end are read too.
    static constexpr long kReach = 66;

    // Kanji mode runs from after each ESC $ B, ESC $ @ and ESC K up to the
    // next ESC, CR or LF, worked out as in the converter's block.
    static const uint8_t* Blocks(const uint8_t* s, const uint8_t* end, State& state) {
        using namespace jtext_blocks;
        // Where the text of the block starts: after `from` bytes of an escape
        // sequence begun `back` bytes before s, or after the second byte of
        // a pair begun at s - 1 (pending); kanjiMode is the mode there.
        uint32_t from = 0;
        uint32_t back = 0;
        uint64_t pending = 0;
        bool kanjiMode = state.kanjiMode;
        for (; end - s >= kReach; s += 64) {
            __m128i v[4];
            Load64(s, v);
            if (AnyHigh(v)) {
                break;
            }
            const uint64_t esc =
                Bits64(v, [](__m128i lane) { return _mm_cmpeq_epi8(lane, Bytes(0x1B)); });
            const uint64_t stops = esc | Bits64(v, [](__m128i lane) {
                                       return _mm_or_si128(_mm_cmpeq_epi8(lane, Bytes('\n')),
                                                           _mm_cmpeq_epi8(lane, Bytes('\r')));
                                   });
            // The two bytes after each ESC, read from the blocks at s + 1
            // and s + 2.
            __m128i kanjiInLanes[4];  // ESC $ B, ESC $ @
            __m128i letterKLanes[4];  // ESC K
            __m128i anyK = _mm_setzero_si128();
            __m128i unknownLanes = _mm_setzero_si128();
            for (int k = 0; k < 4; ++k) {
                const __m128i x = Load(s + 16 * k + 1);
                const __m128i y = Load(s + 16 * k + 2);
                const auto is = [](__m128i bytes, int value) {
                    return _mm_cmpeq_epi8(bytes, Bytes(value));
                };
                const __m128i escLane = is(v[k], 0x1B);
                const __m128i finalB = is(y, 'B');
                const __m128i in = _mm_and_si128(is(x, '$'), _mm_or_si128(finalB, is(y, '@')));
                const __m128i toAscii = _mm_or_si128(
                    _mm_and_si128(is(x, '('), _mm_or_si128(finalB, is(y, 'J'))), is(x, 'H'));
                const __m128i inK = _mm_and_si128(escLane, is(x, 'K'));
                kanjiInLanes[k] = _mm_and_si128(escLane, in);
                letterKLanes[k] = inK;
                anyK = _mm_or_si128(anyK, inK);
                const __m128i known = _mm_or_si128(_mm_or_si128(in, toAscii), inK);
                unknownLanes = _mm_or_si128(unknownLanes, _mm_andnot_si128(known, escLane));
            }
            if (Mask(unknownLanes) != 0) {
                break;
            }
            const auto bitsOf = [](const __m128i* lanes) {
                return Bits64(lanes, [](__m128i m) { return m; });
            };
            const uint64_t kanjiIn = bitsOf(kanjiInLanes);
            // ESC K is rare: its bits only where it stands.
            const uint64_t letterK = Mask(anyK) != 0 ? bitsOf(letterKLanes) : 0;
            // Kanji mode from the byte after each kanji-in sequence (it may
            // lie in the next block), at the start of the text, or after its
            // pending pair.
            const uint64_t kanjiStarts =
                ((kanjiIn << 3) | (letterK << 2) | (kanjiMode ? (1ull << from) << pending : 0)) &
                ~stops;
            // A sequence that runs past the block: the bytes of it there
            // (ESC K and ESC H take two bytes, the others three).
            uint32_t nextFrom = 0;
            uint32_t nextBack = 0;
            if ((esc >> 62) != 0) {
                const uint32_t i = (esc >> 63) != 0 ? 63 : 62;
                const uint32_t after = i + (s[i + 1] == 'K' || s[i + 1] == 'H' ? 2 : 3);
                nextFrom = after > 64 ? after - 64 : 0;
                nextBack = after > 64 ? 64 - i : 0;
            }
            const uint64_t text = ~0ull << from;
            const uint64_t kanji = (stops - kanjiStarts) & ~stops & text;
            const uint64_t firsts = RunPairStarts(kanji);
            const uint64_t valid =
                Bits64(v, [](__m128i lane) { return InRange(lane, 0x21, 0x7E); });
            // A pending pair's second byte is bit 0, whatever it is.
            const uint64_t bad =
                (pending & ~valid) | (firsts & ~(kanji >> 1) & ~(1ull << 63)) | (kanji & ~valid);
            if (bad != 0) {
                break;
            }
            // The mode after the block is set by its last ESC, CR or LF.
            if (stops != 0) {
                const auto last = static_cast<uint32_t>(63 - __builtin_clzll(stops));
                kanjiMode = (((kanjiIn | letterK) >> last) & 1) != 0;
            }
            pending = firsts >> 63;
            from = nextFrom;
            back = nextBack;
        }
        // A pair begun before s is taken again from its first byte, in kanji
        // mode; an escape sequence from its ESC, which sets the mode itself.
        state.kanjiMode = kanjiMode || pending != 0;
        return s - (pending != 0 ? 1 : back);
    }
#endif
};

template <typename Reading>
ZUncarried Scan(const uint8_t* text, const uint8_t* end) {
    typename Reading::State state;
    const uint8_t* s = text;
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= Reading::kReach) {
            s = Reading::Blocks(s, end, state);
            if (end - s >= Reading::kReach) {
                // A block refused: 64 bytes one character at a time.
                const uint8_t* const stretchEnd = s + 64;
                while (s < stretchEnd) {
                    const ZUncarriedKind kind = Reading::Step(s, state);
                    if (kind != UncarriedNothing) {
                        return {kind, static_cast<size_t>(s - text)};
                    }
                }
                continue;
            }
        }
#endif
        const ZUncarriedKind kind = Reading::Step(s, state);
        if (kind != UncarriedNothing) {
            return {kind, static_cast<size_t>(s - text)};
        }
    }
    return {};
}

}  // namespace

ZUncarried FindUncarried(const char* text, size_t length, ZCodeKind code, ZCodeKind target) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* const end = s + length;
    if (code == target) {
        return {};  // copied unchanged
    }
    switch (code) {
        case CodeSjis:
            return Scan<SjisReading>(s, end);
        case CodeEuc:
            return Scan<EucReading>(s, end);
        case CodeJis:
            return Scan<JisReading>(s, end);
        default:
            return Scan<UnrecognisedReading>(s, end);
    }
}
