#pragma once

#include <cstdio>

/// --mail-body: reads in line by line (LF or CR LF ends a line), writes each
/// line's ISO-2022-JP form followed by LF. Returns the exit status.
int RunMailBody(std::FILE* in, std::FILE* out);

/// --mail-header: reads in line by line, writes each line's encoded-word
/// form (folds stay inside it) followed by LF. Returns the exit status.
int RunMailHeader(std::FILE* in, std::FILE* out);
