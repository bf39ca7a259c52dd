#pragma once

// Byte classes of Shift_JIS (with the vendor rows of code page 932), shared
// by the parts of the host layer that walk Shift_JIS text a character at a
// time: a lead byte followed by a trail byte is one character.

/// True for a byte that starts a double-byte character: 0x81-0x9F, 0xE0-0xFC.
inline bool IsSjisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/// True for a byte that may end a double-byte character: 0x40-0x7E,
/// 0x80-0xFC. The range holds '@', the letters, '[', '\\', ']' and others, so
/// a trail byte may look like ASCII.
inline bool IsSjisTrailByte(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}
