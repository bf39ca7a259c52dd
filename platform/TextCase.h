#pragma once

/// Lower-cases a NUL-terminated Shift_JIS text in place.
///
/// Only the ASCII letters 'A'-'Z' change. A lead byte of a double-byte
/// character (0x81-0x9F, 0xE0-0xFC) takes the byte after it as its trail
/// byte, whatever that byte is, and both stay as they are: the trail byte
/// range 0x40-0x7E covers 'A'-'Z', so 0x83 0x41 must not become 0x83 0x61.
/// A lead byte just before the terminator is left alone and ends the text.
void LowerText(char* text);
