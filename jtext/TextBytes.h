#pragma once

// How the detection and the converters take a text apart: the byte classes
// of the three codes and the reading of JIS escape sequences and characters.
// Every byte is taken as unsigned. Internal to jtext.

#include <cstdint>

#include "jtext/SjisConversion.h"

namespace jtext_bytes {

/// b lies in low..high, with one comparison.
inline bool InRange(uint32_t b, uint32_t low, uint32_t high) {
    return b - low <= high - low;
}

/// First byte of a Shift_JIS pair that the converters map: 0x81-0x9F or
/// 0xE0-0xEF, the rows of JIS X 0208. This is narrower than the text rule
/// (IsSjisLeadByte, up to 0xFC): the vendor and user-defined rows 0xF0-0xFC
/// have no JIS X 0208 code, so the converters take such a byte alone.
inline bool IsMappedSjisLead(uint32_t b) {
    return InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xEF);
}

/// Second byte the converters accept after a Shift_JIS first byte:
/// 0x40-0xFC, 0x7F included (IsSjisTrailByte leaves 0x7F out).
inline bool IsMappedSjisTrail(uint32_t b) {
    return InRange(b, 0x40, 0xFC);
}

/// Either byte of an EUC-JP pair: 0xA1-0xFE.
inline bool IsEucPairByte(uint32_t b) {
    return InRange(b, 0xA1, 0xFE);
}

/// ParseEscape on unsigned bytes: p points at an ESC byte. After ESC, '$'
/// or '(' makes a three-byte sequence (its final byte is not examined),
/// anything else a two-byte one; ESC $ and ESC K switch to kanji, every
/// other sequence back to ASCII. Returns the position after the sequence,
/// never past the terminating NUL.
inline const uint8_t* SkipEscape(const uint8_t* p, bool& kanjiMode) {
    const uint32_t x = p[1];
    kanjiMode = x == '$' || x == 'K';
    if (x == 0) {
        return p + 1;
    }
    if (x == '$' || x == '(') {
        return p[2] == 0 ? p + 2 : p + 3;
    }
    return p + 2;
}

/// What a pair of JIS text becomes in Shift_JIS: MapJisToSjis. A first byte
/// cut off by the end of the text is dropped.
struct JisPairToSjis {
    static void Write(uint8_t*& d, uint8_t first, uint8_t second) {
        MapJisToSjis(first, second);
        d[0] = first;
        d[1] = second;
        d += 2;
    }
    static void WriteCut(uint8_t*&, uint8_t) {}
};

/// What a pair of JIS text becomes in EUC-JP: both bytes with 0x80 added
/// (low 8 bits). A first byte cut off by the end is still written.
struct JisPairToEuc {
    static void Write(uint8_t*& d, uint8_t first, uint8_t second) {
        d[0] = static_cast<uint8_t>(first + 0x80);
        d[1] = static_cast<uint8_t>(second + 0x80);
        d += 2;
    }
    static void WriteCut(uint8_t*& d, uint8_t first) { *d++ = static_cast<uint8_t>(first + 0x80); }
};

/// One character of JIS text by the byte rules. Escape sequences are read
/// with SkipEscape and dropped; CR and LF end kanji mode and are copied;
/// outside kanji mode a byte is copied; in kanji mode a byte pairs with the
/// next one, whatever it is, and Pair writes what the pair becomes. Returns
/// false when the text ends inside a pair (Pair::WriteCut has then written
/// what its first byte leaves).
template <typename Pair>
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
    const uint8_t second = s[1];
    if (second == 0) {
        Pair::WriteCut(d, b);
        return false;
    }
    Pair::Write(d, b, second);
    s += 2;
    return true;
}

}  // namespace jtext_bytes
