#pragma once

#include <cstddef>
#include <cstdio>

/// --mail-body: takes the length bytes at input line by line (LF or CR LF
/// ends a line; a last line without a line end counts too) and writes each
/// line's ISO-2022-JP form followed by LF to out. A zero byte ends the text
/// of its line. Returns the exit status: 0 done, 2 a write or allocation
/// failure (named on stderr).
int RunMailBody(const char* input, std::size_t length, std::FILE* out);

/// --mail-header: takes input line by line as RunMailBody does and writes
/// each line's encoded-word form (folds stay inside it) followed by LF.
/// Returns the exit status as RunMailBody does.
int RunMailHeader(const char* input, std::size_t length, std::FILE* out);
