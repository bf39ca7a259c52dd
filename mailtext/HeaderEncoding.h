#pragma once

/// Encodes one NUL-terminated Shift_JIS header line with MIME "B" encoded
/// words, folded with CR LF TAB, and copies the result with its terminator
/// into output. For a line of n >= 1 bytes the caller provides 33n bytes
/// (1 byte for the empty line). Throws a pointer to "Out of Memory" when an
/// allocation fails.
void EncodeHeaderLine(const char* line, char* output);
