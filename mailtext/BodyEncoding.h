#pragma once

/// Converts one NUL-terminated Shift_JIS line to ISO-2022-JP and copies the
/// result with its terminator into output. For an input of n bytes the
/// caller provides 5n + 4 bytes. Throws a pointer to "Out of Memory" when an
/// allocation fails.
void ConvertBodyLine(const char* line, char* output);
