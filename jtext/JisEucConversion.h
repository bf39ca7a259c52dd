#pragma once

#include <cstdint>

#include "jtext/CodeKind.h"

/// Conversions to JIS (7-bit, ESC $ B into kanji, ESC ( B back to ASCII; no
/// other sequence is ever written) and to EUC-JP.
///
/// Texts are NUL-terminated; every byte is taken as unsigned. Destinations
/// are areas the caller supplies, distinct from the source. A conversion to
/// EUC-JP never makes a text longer (strlen(source) + 1 bytes suffice). A
/// conversion to JIS adds three bytes for each switch into kanji mode and
/// three for each switch back; size its destination 3 * strlen(source) + 5
/// bytes (kJisGrowthBound below) for the worst case.

/// Bytes a conversion to JIS may need beyond three times the source length,
/// terminator not counted.
constexpr uint32_t kJisGrowthBound = 4;

/// Detects the code of source with DetectCode (which may update the
/// remembered decision) and writes it as JIS: Shift_JIS through SjisToJis,
/// EUC-JP through EucToJis, JIS and ASCII copied unchanged (a JIS source's own
/// escape sequences go out as they came). Returns destination.
char* ConvertToJis(const char* source, char* destination);

/// Detects the code of source with DetectCode and writes it as EUC-JP: JIS
/// through JisToEuc, Shift_JIS through SjisToEuc, EUC-JP and ASCII copied
/// unchanged. Returns destination.
char* ConvertToEuc(const char* source, char* destination);

/// Writes source, whose code DetectCode has decided to be code, in target
/// (CodeSjis, CodeEuc, any other value JIS) by the conversion that
/// ConvertToSjis, ConvertToEuc or ConvertToJis chooses for that code, without
/// detecting again: a text already in the target code, or of no recognised
/// code, is copied unchanged. Returns destination.
char* ConvertDetected(const char* source, ZCodeKind code, ZCodeKind target, char* destination);

/// Writes the kanji-in sequence ESC $ B at position; returns the position
/// after its three bytes.
inline char* WriteKanjiIn(char* position) {
    position[0] = '\x1B';
    position[1] = '$';
    position[2] = 'B';
    return position + 3;
}

/// Writes the kanji-out sequence ESC ( B at position; returns the position
/// after its three bytes.
inline char* WriteKanjiOut(char* position) {
    position[0] = '\x1B';
    position[1] = '(';
    position[2] = 'B';
    return position + 3;
}

/// Maps one Shift_JIS pair (first byte 0x81-0x9F or 0xE0-0xEF, second byte
/// 0x40-0xFC; the callers test the ranges) to its JIS X 0208 pair in place;
/// only the low 8 bits are kept. 0x82 0xA0 gives 0x24 0x22, 0xEF 0xFC gives
/// 0x7E 0x7E; the second byte 0x7F maps like 0x80.
inline void MapSjisToJis(uint8_t& first, uint8_t& second) {
    const uint32_t s1 = first;
    const uint32_t s2 = second;
    const uint32_t adjust = s2 < 0x9F ? 1u : 0u;
    const uint32_t rowOffset = s1 < 0xA0 ? 0x70u : 0xB0u;
    const uint32_t cellOffset = adjust == 0 ? 0x7Eu : (s2 > 0x7F ? 0x20u : 0x1Fu);
    first = static_cast<uint8_t>(((s1 - rowOffset) << 1) - adjust);
    second = static_cast<uint8_t>(s2 - cellOffset);
}

/// Shift_JIS to JIS. A first byte with a second byte 0x40-0xFC is mapped with
/// MapSjisToJis, entering kanji mode first when needed; with any other second
/// byte both bytes are copied and the mode stays as it is; a first byte cut
/// off by the end is dropped. Every other byte (ASCII, CR, LF, half-width
/// katakana, 0x80, 0xA0, 0xF0-0xFF) leaves kanji mode first and is copied.
/// Kanji mode is left before the terminating NUL.
void SjisToJis(const char* source, char* destination);

/// EUC-JP to JIS. A pair of bytes 0xA1-0xFE enters kanji mode when needed
/// and goes out with 0x80 taken off each byte; a byte 0xA1-0xFE with any
/// other second byte leaves kanji mode and both are copied; one cut off by
/// the end is dropped. Every other byte (CR, LF, 0x8E, 0x8F included) leaves
/// kanji mode and is copied. Kanji mode is left before the terminating NUL.
void EucToJis(const char* source, char* destination);

/// Shift_JIS to EUC-JP. A first byte with a second byte 0x40-0xFC is mapped
/// with MapSjisToJis and written with 0x80 added to both bytes; with any
/// other second byte both are copied; cut off by the end it is dropped. Every
/// other byte is copied (half-width katakana stay single bytes).
void SjisToEuc(const char* source, char* destination);

/// JIS to EUC-JP. Escape sequences are read with ParseEscape and dropped; CR
/// and LF end kanji mode and are copied. In kanji mode a byte and the next
/// one, whatever it is, are written with 0x80 added (low 8 bits); a first
/// byte cut off by the end is still written. Outside kanji mode bytes are
/// copied.
void JisToEuc(const char* source, char* destination);
