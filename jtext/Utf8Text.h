#pragma once

#include <cstddef>

/// Tells UTF-8 text from the system's own codes, for the administrator's
/// tools: the program itself reads every text as JIS, EUC-JP or Shift_JIS.

/// True when the length bytes of text are well-formed UTF-8 (RFC 3629,
/// section 4): no overlong form, no surrogate (U+D800..U+DFFF), nothing
/// above U+10FFFF, no sequence cut at the end.
bool IsWellFormedUtf8(const char* text, size_t length);

/// True when one of the length bytes of text is 0x80 or above.
bool HasNonAscii(const char* text, size_t length);

/// True when well-formed UTF-8 that holds non-ASCII: text written in UTF-8
/// beyond its ASCII part.
bool IsNonAsciiUtf8(const char* text, size_t length);

/// True when the length bytes of text are valid Shift_JIS: each is ASCII
/// (0x00-0x7F), a half-width katakana (0xA1-0xDF), or a pair that names a
/// character of JIS X 0208 (rows 1-8 where they are assigned, the kanji of
/// rows 16-47 and 48-84), as Python's shift_jis codec reads them. The
/// vendor rows of Windows (NEC's row 13, the IBM extensions) and the
/// user-defined area are not counted.
bool IsValidShiftJis(const char* text, size_t length);
