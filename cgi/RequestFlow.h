#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Serves one form submission from start to end: reads the request, loads
/// the chosen list's settings, sends the command mail and writes the result
/// page (or the fallback page) to standard output. Returns the process exit
/// status: 0 whenever a page was written.
int RunRequest();

/// Reads the page file at path as the page printer does, line by line into
/// a 512-byte area: each piece goes to onPiece with its length and whether
/// it ends its line (a piece that filled the area is the front of a longer
/// line; CR, LF and CR LF each end one line, and the last line counts as
/// ended). Stops when onPiece returns false. Returns false, having read
/// nothing, when the file cannot be opened or is not a regular file.
bool ReadPagePieces(
    const char* path,
    const std::function<bool(const char* piece, size_t length, bool endsLine)>& onPiece);

/// Copies the page file at path to standard output, line by line, each line
/// followed by a line feed (a piece of a line longer than the reader's area
/// is written without one, so long lines come out whole). Stops at the first
/// write to standard output that fails. Returns false, having written
/// nothing, when the file cannot be opened or is not a regular file (a FIFO
/// is not waited on).
bool PrintFile(const char* path);
