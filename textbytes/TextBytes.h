#pragma once

// The byte rules every part of the program shares: lower-casing and
// comparing ASCII letters, and telling the bytes of Shift_JIS text apart
// (with the vendor rows of code page 932). Every byte is taken as unsigned;
// nothing here depends on a locale or on the host.

#include <cstddef>
#include <string_view>

/// c with 'A'-'Z' made 'a'-'z'; every other byte, 0x80-0xFF included, as it
/// is. A locale never changes the result (std::tolower may).
constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True when a and b hold the same bytes once each is lower-cased with
/// LowerAscii: the same length, and byte i of one is byte i of the other but
/// for the case of an ASCII letter. A byte of 0x80 or above matches only
/// itself, so neither side is read as Shift_JIS.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

/// True when text starts with word, compared as EqualNoCase compares.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && EqualNoCase(text.substr(0, word.size()), word);
}

/// True for a byte that starts a double-byte Shift_JIS character:
/// 0x81-0x9F, 0xE0-0xFC (the rows of JIS X 0208, and the vendor and
/// user-defined rows of code page 932).
constexpr bool IsSjisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/// True for a byte that may end a double-byte Shift_JIS character:
/// 0x40-0x7E, 0x80-0xFC. The range holds '@', the letters, '[', '\\', ']'
/// and others, so a trail byte may look like ASCII.
constexpr bool IsSjisTrailByte(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

/// True for a half-width katakana byte (0xA0-0xDF), one character alone.
constexpr bool IsHalfWidthKana(unsigned char byte) {
    return byte >= 0xA0 && byte <= 0xDF;
}

/// The mail encoders' wider rule (body and header encoding, and the From
/// line that relies on the header encoder): every byte of 0x80 or above
/// that is not half-width katakana, so 0x80-0x9F and 0xE0-0xFF, takes the
/// byte after it, whatever that is, as the second half of one character.
/// IsSjisLeadByte is the narrower rule of valid text.
constexpr bool IsEncoderLeadByte(unsigned char byte) {
    return byte >= 0x80 && !IsHalfWidthKana(byte);
}

/// Lower-cases length bytes of Shift_JIS text in place: only the ASCII
/// letters 'A'-'Z' change. A lead byte (IsSjisLeadByte) takes the byte after
/// it as its trail byte, whatever that byte is, and both stay as they are:
/// the trail byte range 0x40-0x7E covers 'A'-'Z', so 0x83 0x41 stays
/// 0x83 0x41. A lead byte in the last place stays as it is.
void LowerSjisBytes(char* bytes, std::size_t length);

/// LowerSjisBytes over a NUL-terminated text: a lead byte just before the
/// terminator is left alone and ends the text.
void LowerText(char* text);
