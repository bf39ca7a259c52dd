#include "jtext/CarriedText.h"

#include "jtext/PairBlocks.h"
#include "jtext/TextBytes.h"

using namespace jtext_bytes;

namespace {

// Each code's reading is a type with a State, a Step and (where the blocks
// are built) a Block:
// - Step looks at the character at s: when it is carried, moves s past it
//   and returns UncarriedNothing; otherwise leaves s on it and returns what
//   it is. It reads no byte past the terminating NUL.
// - Block takes the 64 bytes at s, a character boundary, at once: when they
//   hold only what is carried, moves s to the next boundary (63 or 64 bytes
//   on) and returns true; otherwise returns false having changed nothing. A
//   false answer may be wrong on the safe side: the caller then takes the
//   bytes one character at a time. Needs 64 readable bytes at s.

/// Second byte of a valid Shift_JIS pair: 0x40-0x7E or 0x80-0xFC.
inline bool IsValidSjisTrail(uint32_t c) {
    return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFC);
}

/// A JIS X 0208 byte of JIS text: 0x21-0x7E.
inline bool IsJisPairByte(uint32_t b) {
    return InRange(b, 0x21, 0x7E);
}

#if defined(PORCHLIGHT_JTEXT_BLOCKS)

/// The 64 bytes at s in four lanes.
inline void Load64(const uint8_t* s, __m128i* v) {
    for (int k = 0; k < 4; ++k) {
        v[k] = jtext_blocks::Load(s + 16 * k);
    }
}

/// Bit i set when byte i of the 64 lies in low..high.
inline uint64_t InRange64(const __m128i* v, int low, int high) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        const auto lane =
            static_cast<uint32_t>(jtext_blocks::Mask(jtext_blocks::InRange(v[k], low, high)));
        bits |= static_cast<uint64_t>(lane) << (16 * k);
    }
    return bits;
}

/// Bit i set when byte i of the 64 is 0x80 or above.
inline uint64_t High64(const __m128i* v) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(jtext_blocks::Mask(v[k]))) << (16 * k);
    }
    return bits;
}

/// Where a block of pairs ends: before its last byte when that byte is a
/// first byte (its pair straddles the block's end), else after the block.
/// Sets kept to the bits of the bytes before that place.
inline uint32_t PairBlockEnd(uint64_t firsts, uint64_t& kept) {
    if ((firsts >> 63) != 0) {
        kept = ~0ull >> 1;
        return 63;
    }
    kept = ~0ull;
    return 64;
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
    static bool Block(const uint8_t*& s, State&) {
        __m128i v[4];
        Load64(s, v);
        if (High64(v) != 0) {
            return false;
        }
        s += 64;
        return true;
    }
#endif
};

struct SjisReading {
    struct State {};
    static ZUncarriedKind Step(const uint8_t*& s, State&) {
        const uint8_t b = *s;
        if (b < 0x80) {
            ++s;
            return UncarriedNothing;
        }
        if (IsSjisLead(b)) {
            // A second byte of 0x7F, below 0x40 or above 0xFC (the end
            // included) makes no character.
            if (!IsValidSjisTrail(s[1])) {
                return UncarriedInvalidByte;
            }
            s += 2;
            return UncarriedNothing;
        }
        return InRange(b, 0xA1, 0xDF) ? UncarriedHalfWidthKatakana : UncarriedInvalidByte;
    }
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    // Every run of first-byte values starts on a character boundary (the
    // byte before it is no first byte) and pairs up from its start, so the
    // pairs are those of RunPairStarts; a run of odd length takes the byte
    // after it as its last second byte.
    static bool Block(const uint8_t*& s, State&) {
        __m128i v[4];
        Load64(s, v);
        const uint64_t lead = InRange64(v, 0x81, 0x9F) | InRange64(v, 0xE0, 0xEF);
        const uint64_t trail = InRange64(v, 0x40, 0x7E) | InRange64(v, 0x80, 0xFC);
        const uint64_t firsts = jtext_blocks::RunPairStarts(lead);
        uint64_t kept = 0;
        const uint32_t advance = PairBlockEnd(firsts, kept);
        const uint64_t singles = ~(firsts | (firsts << 1));
        const uint64_t bad = (firsts & ~(trail >> 1)) | (High64(v) & singles);
        if ((bad & kept) != 0) {
            return false;
        }
        s += advance;
        return true;
    }
#endif
};

struct EucReading {
    struct State {};
    static ZUncarriedKind Step(const uint8_t*& s, State&) {
        const uint8_t b = *s;
        if (b < 0x80) {
            ++s;
            return UncarriedNothing;
        }
        if (IsEucPairByte(b)) {
            if (!IsEucPairByte(s[1])) {
                return UncarriedInvalidByte;
            }
            s += 2;
            return UncarriedNothing;
        }
        if (b == 0x8E) {
            return InRange(s[1], 0xA1, 0xDF) ? UncarriedHalfWidthKatakana : UncarriedInvalidByte;
        }
        if (b == 0x8F) {
            return IsEucPairByte(s[1]) && IsEucPairByte(s[2]) ? UncarriedJisX0212
                                                              : UncarriedInvalidByte;
        }
        return UncarriedInvalidByte;
    }
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
    // A run of 0xA1-0xFE bytes pairs up from its start, as in the converter.
    static bool Block(const uint8_t*& s, State&) {
        __m128i v[4];
        Load64(s, v);
        const uint64_t inRange = InRange64(v, 0xA1, 0xFE);
        const uint64_t firsts = jtext_blocks::RunPairStarts(inRange);
        uint64_t kept = 0;
        const uint32_t advance = PairBlockEnd(firsts, kept);
        const uint64_t bad = (firsts & ~(inRange >> 1)) | (High64(v) & ~inRange);
        if ((bad & kept) != 0) {
            return false;
        }
        s += advance;
        return true;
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
    // Kanji mode runs from after each ESC $ B, ESC $ @ and ESC K (and from
    // the start when the block begins in it) up to the next ESC, CR or LF,
    // worked out as in the converter's block. An ESC in the last two bytes
    // is left for the next block.
    static bool Block(const uint8_t*& s, State& state) {
        using jtext_blocks::Equal64;
        __m128i v[4];
        Load64(s, v);
        if (High64(v) != 0) {
            return false;
        }
        const uint64_t esc = Equal64(v, 0x1B);
        const uint64_t stops = esc | Equal64(v, '\n') | Equal64(v, '\r');
        const uint64_t cut = esc & (3ull << 62);
        uint32_t advance = cut != 0 ? static_cast<uint32_t>(__builtin_ctzll(cut)) : 64;
        uint64_t kept = advance == 64 ? ~0ull : (1ull << advance) - 1;
        // Bit i: byte i + 1 (or i + 2) is the letter named.
        const uint64_t dollar = Equal64(v, '$') >> 1;
        const uint64_t letterK = Equal64(v, 'K') >> 1;
        const uint64_t paren = Equal64(v, '(') >> 1;
        const uint64_t letterH = Equal64(v, 'H') >> 1;
        const uint64_t finalB = Equal64(v, 'B') >> 2;
        const uint64_t finalAt = Equal64(v, '@') >> 2;
        const uint64_t finalJ = Equal64(v, 'J') >> 2;
        const uint64_t known =
            (dollar & (finalB | finalAt)) | (paren & (finalB | finalJ)) | letterK | letterH;
        if ((esc & ~known & kept) != 0) {
            return false;
        }
        const uint64_t kanjiStarts =
            (((esc & dollar) << 3) | ((esc & letterK) << 2) | (state.kanjiMode ? 1u : 0u)) & ~stops;
        const uint64_t kanji = (stops - kanjiStarts) & ~stops;
        const uint64_t firsts = jtext_blocks::RunPairStarts(kanji);
        if (advance == 64 && (firsts >> 63) != 0) {
            advance = 63;  // the last pair straddles the block's end
            kept >>= 1;
        }
        const uint64_t bad = (firsts & ~(kanji >> 1)) | (kanji & ~InRange64(v, 0x21, 0x7E));
        if ((bad & kept) != 0) {
            return false;
        }
        // The mode after the block is set by its last ESC, CR or LF.
        const uint64_t lastStops = stops & kept;
        if (lastStops != 0) {
            const auto last = static_cast<uint32_t>(63 - __builtin_clzll(lastStops));
            state.kanjiMode =
                ((esc >> last) & 1) != 0 && (s[last + 1] == '$' || s[last + 1] == 'K');
        }
        s += advance;
        return true;
    }
#endif
};

template <typename Reading>
ZUncarried Scan(const uint8_t* text, const uint8_t* end) {
    typename Reading::State state;
    const uint8_t* s = text;
    while (s < end) {
#if defined(PORCHLIGHT_JTEXT_BLOCKS)
        if (end - s >= 64) {
            if (Reading::Block(s, state)) {
                continue;
            }
            // These 64 bytes one character at a time, then blocks again.
            const uint8_t* const stretchEnd = s + 64;
            while (s < stretchEnd) {
                const ZUncarriedKind kind = Reading::Step(s, state);
                if (kind != UncarriedNothing) {
                    return {kind, static_cast<size_t>(s - text)};
                }
            }
            continue;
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
