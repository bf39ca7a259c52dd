#pragma once

#include <cstdint>

/// Serves one form submission from start to end: reads the request, loads
/// the chosen list's settings, sends the command mail and writes the result
/// page (or the fallback page) to standard output. Returns the process exit
/// status: 0 whenever a page was written.
int RunRequest();

/// Copies the page file at path to standard output, line by line, each line
/// followed by a line feed (a piece of a line longer than the reader's area
/// is written without one, so long lines come out whole). Stops at the first
/// write to standard output that fails. Returns false, having written
/// nothing, when the file cannot be opened or is not a regular file (a FIFO
/// is not waited on).
bool PrintFile(const char* path);
