#pragma once

#include <cstddef>

/// Asks the host to back the whole large pages inside [start, start + bytes)
/// with large pages when they are first touched, where the host offers them
/// (Linux transparent huge pages in "madvise" mode). A table of hundreds of
/// thousands of entries then costs a few page faults instead of thousands.
/// Memory the caller never touches stays untouched; areas smaller than one
/// large page, and hosts without the feature, are left as they are. Never
/// fails in a way the caller must handle.
void AdviseLargePages(void* start, size_t bytes);
