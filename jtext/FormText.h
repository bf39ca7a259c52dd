#pragma once

#include <cstdint>

#include "jtext/CodeKind.h"

/// Bytes of one source line the decoder works on, terminator not counted.
/// A request field is a line; the fields this system reads are far shorter.
constexpr uint32_t kFormLineLimit = 1023;

/// Splits source into lines, URL-decodes each line when urlDecode is exactly 1,
/// converts each line to target (CodeSjis, CodeEuc, anything else JIS), joins
/// the lines with the line end of newlineStyle and writes at most size text
/// bytes and a NUL to destination (which must offer size + 1 bytes).
///
/// Lines end at LF, CR, CR LF, LF CR (each written as the line end of
/// newlineStyle); NUL and 0x1A end the whole text. Each line's code is
/// detected by itself, so the remembered decision passes from line to line.
/// Room for a line end is reserved after every line, the last one included.
///
/// A source line longer than kFormLineLimit bytes is cut: its first
/// kFormLineLimit bytes are decoded and converted (a two-byte character or a
/// percent escape split by the cut is handled like any broken one), the rest
/// of it up to its line end is passed over, the lines after it are decoded as
/// usual, and the result is false. No work area is ever overrun.
///
/// Returns true when the whole source was converted and fitted; false when
/// the output was cut at size bytes (it may split a two-byte character or
/// leave JIS in kanji mode) or a line was cut as above. The destination
/// always holds a NUL-terminated text.
bool DecodeFormText(const char* source, char* destination, uint32_t size, int32_t target,
                    int32_t newlineStyle, uint8_t urlDecode);

/// Undoes URL encoding of a NUL-terminated text in place: '+' becomes a
/// space, '%' and two hexadecimal digits (either case) become that byte, and
/// any other '%' (with fewer than two hex digits before the end) is kept as it
/// stands, decoding going on after it: "%zz" stays "%zz", "%%41" gives "%A".
/// Nothing past the terminator is read. The result is never longer.
void UrlDecode(char* text);

/// Value of one hexadecimal digit: 0-9 for '0'-'9', 10-15 for 'A'-'F' and
/// 'a'-'f', 0xFF for every other byte.
inline uint8_t HexDigitValue(uint8_t character) {
    if (character >= '0' && character <= '9') {
        return static_cast<uint8_t>(character - '0');
    }
    const uint8_t folded = static_cast<uint8_t>(character | 0x20);
    if (folded >= 'a' && folded <= 'f') {
        return static_cast<uint8_t>(folded - 'a' + 10);
    }
    return 0xFF;
}
