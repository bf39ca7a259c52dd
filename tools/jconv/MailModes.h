#pragma once

#include <cstdio>

/// --mail-body: reads in line by line (LF or CR LF ends a line; a last line
/// without a line end counts too), writes each line's ISO-2022-JP form
/// followed by LF. A zero byte ends the text of its line. Returns the exit
/// status: 0 done, 2 a read, write or allocation failure (named on stderr).
int RunMailBody(std::FILE* in, std::FILE* out);

/// --mail-header: reads in line by line, writes each line's encoded-word
/// form (folds stay inside it) followed by LF. Returns the exit status as
/// RunMailBody does.
int RunMailHeader(std::FILE* in, std::FILE* out);
