#pragma once

#include <cstdint>

/// Conversions to Shift_JIS, the system's internal text code.
///
/// Texts are NUL-terminated; every byte is taken as unsigned. Destinations
/// are areas the caller supplies, distinct from the source. A conversion to
/// Shift_JIS never makes a text longer, so strlen(source) + 1 bytes always
/// suffice. Malformed text is never an error: bytes are copied or dropped by
/// the fixed rules given per function.

/// Detects the code of source with DetectCode (which may update the
/// remembered decision) and writes it to destination in Shift_JIS: JIS text
/// through JisToSjis, EUC-JP through EucToSjis, Shift_JIS and ASCII copied
/// unchanged. Returns destination.
char* ConvertToSjis(const char* source, char* destination);

/// Maps one JIS X 0208 byte pair (0x21-0x7E each in valid text; no range is
/// tested) to its Shift_JIS pair in place; only the low 8 bits are kept.
/// 0x24 0x22 gives 0x82 0xA0, 0x21 0x21 gives 0x81 0x40.
inline void MapJisToSjis(uint8_t& first, uint8_t& second) {
    const uint32_t j1 = first;
    const uint32_t j2 = second;
    // Without branches: the row's parity says nothing about the next
    // character's, so a branch on it is mispredicted half the time.
    const uint32_t odd = 0u - (j1 & 1);  // all ones for an odd row
    const uint32_t s1 = ((j1 + 1) >> 1) + 0x70 + (static_cast<uint32_t>(j1 >= 0x5F) << 6);
    const uint32_t s2 = j2 + (((0x1Fu + static_cast<uint32_t>(j2 > 0x5F)) & odd) | (0x7Eu & ~odd));
    first = static_cast<uint8_t>(s1);
    second = static_cast<uint8_t>(s2);
}

/// Reads one escape sequence of JIS text. position points at an ESC byte.
/// After ESC, '$' or '(' makes a three-byte sequence (its final byte is not
/// examined), anything else a two-byte one. kanjiMode becomes on for ESC $ ...
/// and ESC K, off for any other. Returns the position after the sequence, or
/// the position of the terminating NUL when the text ends inside it.
const char* ParseEscape(const char* position, bool& kanjiMode);

/// JIS to Shift_JIS. Escape sequences are read with ParseEscape and dropped;
/// CR and LF end kanji mode and are copied. In kanji mode any other byte
/// pairs with the next byte, whatever it is, and the pair is mapped with
/// MapJisToSjis; a first byte cut off by the end of the text is dropped.
/// Outside kanji mode bytes are copied. The output is NUL-terminated.
void JisToSjis(const char* source, char* destination);

/// EUC-JP to Shift_JIS. A byte 0xA1-0xFE followed by one of 0xA1-0xFE is a
/// pair, mapped with 0x80 taken off each byte; followed by anything else,
/// both bytes are copied; followed by the end, it is dropped. Every other
/// byte, the single-shift bytes 0x8E and 0x8F included, is copied (EUC-JP
/// half-width katakana are not converted). The output is NUL-terminated.
void EucToSjis(const char* source, char* destination);
