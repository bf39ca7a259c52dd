#pragma once

#include <cstdint>

#include "mailtext/ZTextBuffer.h"

/// Full-width Shift_JIS code of each half-width katakana byte 0xA0-0xDF,
/// indexed by the byte minus 0xA0 (the JIS X 0201 to JIS X 0208 katakana
/// correspondence). 0xA0, unassigned in JIS X 0201, maps to the ideographic
/// space; the sound marks 0xDE and 0xDF map to the spacing marks and are never
/// merged with the katakana before them.
extern const std::uint16_t HalfKanaToSjisTable[64];

/// JIS X 0208 code of the Shift_JIS pair (lead, trail): bits 8-15 are the
/// first JIS byte, bits 0-7 the second. Computed on whole integers, so a second
/// byte that would fall below zero borrows from the first. Invalid pairs are
/// not rejected; they give whatever the arithmetic gives.
std::int32_t SjisPairToJisCode(unsigned char lead, unsigned char trail);

/// Appends the ISO-2022-JP form of input's text behind whatever output holds.
/// Bytes below 0x80 pass through; each Japanese character (a lead byte with
/// its trail byte, or a half-width katakana widened to full width) is written
/// as its two JIS bytes inside ESC $ B ... ESC ( J. The result always ends in
/// the single-byte set. A lead byte without a trail byte is dropped.
/// Throws kOutOfMemory when output cannot grow.
void EncodeIso2022Jp(ZTextBuffer& output, const ZTextBuffer& input);

/// Converts one NUL-terminated Shift_JIS line to ISO-2022-JP and copies the
/// result with its terminator into output. For an input of n bytes the
/// caller provides 5n + 4 bytes. Throws a pointer to "Out of Memory" when an
/// allocation fails; output is then left unwritten.
void ConvertBodyLine(const char* line, char* output);
