#pragma once

#include <cstdint>

/// An open host file as the stream layer holds it. 0 names no file, so a field
/// can be cleared to 0 when its file is closed; any other value names exactly
/// one open descriptor (descriptor 0 is a real one on this host, so the value
/// is the descriptor plus 1).
using HostFile = int32_t;

/// The value that names no file.
constexpr HostFile kNoHostFile = 0;

/// The result of a position query or move that failed.
constexpr int32_t kHostPositionFailed = -1;

/// What opening does when the file exists or is missing.
enum class HostFileCreation {
    OpenExisting,      ///< the file must exist; it is left as it is
    CreateNew,         ///< the file must not exist; it is created empty
    CreateAlways,      ///< created empty when missing, emptied when present
    OpenAlways,        ///< created empty when missing, left as it is when present
    TruncateExisting,  ///< the file must exist; it is emptied
};

/// Where a position move counts from.
enum class HostFileOrigin {
    Start,    ///< from the first byte of the file
    Current,  ///< from the current position
};

/// Opens path for reading only, at position 0. The descriptor takes no lock,
/// so any number of readers and writers, in this process or others, may have
/// the file open at the same time. Reading needs read permission only: a file
/// that nobody may write opens. A file created here gets mode 0666 less the
/// umask. Emptying an existing file needs write permission on it, and the file
/// is emptied before the reading descriptor is opened.
/// The path is opened without blocking, so a FIFO does not wait for a writer.
/// Returns kNoHostFile when the file cannot be opened: missing (OpenExisting,
/// TruncateExisting), present (CreateNew), not readable, not creatable or not
/// emptiable, or not a regular file (a directory, FIFO, socket or device).
HostFile OpenHostFileForReading(const char* path, HostFileCreation creation);

/// Reads at most length bytes (length above 0) from the current position into
/// buffer and advances the position by the bytes read. Returns true with
/// *count set to the bytes read, 0 only at the end of the file; a count below
/// length is not the end. Returns false with *count 0 when the host read
/// fails or length is 0 or less (nothing is read then).
bool ReadHostFile(HostFile file, char* buffer, int32_t length, int32_t* count);

/// Moves the position by distance bytes from origin and returns the new
/// position. A move to a position below 0 or above INT32_MAX fails, returns
/// kHostPositionFailed and leaves the position as it was; a move beyond the
/// end of the file succeeds. MoveHostFilePosition(file, 0, Current) is the
/// position query: it fails when the position lies above INT32_MAX.
int32_t MoveHostFilePosition(HostFile file, int32_t distance, HostFileOrigin origin);

/// The size of the file in bytes, INT32_MAX for a file of 2 GiB or more;
/// kHostPositionFailed when the host cannot tell.
int32_t HostFileSize(HostFile file);

/// Closes the file. kNoHostFile is ignored.
void CloseHostFile(HostFile file);
