#pragma once

#include <cstddef>
#include <cstdint>

#include "jtext/CodeKind.h"

/// What the conversions carry from one code into another, and where a text
/// holds something they do not.
///
/// A text whose code is the target is copied and carries everything. A text
/// of no recognised code (CodeAscii) is copied too, into every target; it
/// carries ASCII, but no byte of 0x80 or above: such a byte belongs to no
/// code the detection recognised, so what it means in the target is not
/// known. Between two codes the conversions carry ASCII (control bytes, ESC
/// and 0x7F included) and the two-byte characters of JIS X 0208 by row and
/// cell, every one of the 94 x 94 positions (assigned or not). They do not
/// carry:
/// - half-width katakana: Shift_JIS 0xA1-0xDF, EUC-JP 0x8E with 0xA1-0xDF,
///   JIS after ESC ( I;
/// - JIS X 0212: EUC-JP 0x8F with two bytes 0xA1-0xFE, JIS after ESC $ ( D;
/// - in JIS, any escape sequence but ESC $ B, ESC $ @ and ESC K (into kanji)
///   and ESC ( B, ESC ( J and ESC H (back to ASCII), an escape sequence cut
///   off by the end included;
/// - bytes that do not make a valid character of the source's code: in
///   Shift_JIS 0x80, 0xA0 and 0xF0-0xFF, and a first byte (0x81-0x9F,
///   0xE0-0xEF) whose second byte is not 0x40-0x7E or 0x80-0xFC; in EUC-JP
///   any byte 0x80 or above outside a pair of bytes 0xA1-0xFE; in JIS any
///   byte 0x80 or above, and in kanji mode a pair whose bytes are not both
///   0x21-0x7E (CR and LF end kanji mode there, as the conversions read
///   them); a first byte cut off by the end of the text in every code.
enum ZUncarriedKind : int32_t {
    UncarriedNothing = 0,
    UncarriedHalfWidthKatakana = 1,
    UncarriedJisX0212 = 2,
    UncarriedEscape = 3,            // any other escape sequence of JIS text
    UncarriedInvalidByte = 4,       // no valid character of the source's code
    UncarriedUnrecognisedByte = 5,  // 0x80 or above in a text of no recognised code
};

/// The first character a conversion does not carry: its kind, and the
/// offset of its first byte (an escape sequence's ESC) from the text's start.
struct ZUncarried {
    ZUncarriedKind kind = UncarriedNothing;
    size_t offset = 0;
};

/// Finds the first character of text (length bytes, a NUL at text[length])
/// that converting it from code, as DetectCode decided it, to target
/// (CodeSjis, CodeEuc or CodeJis) does not carry; kind UncarriedNothing when
/// there is none. One forward pass that takes 64 bytes at a time where they
/// hold only what is carried; never allocates.
ZUncarried FindUncarried(const char* text, size_t length, ZCodeKind code, ZCodeKind target);
