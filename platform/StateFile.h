#pragma once

#include <cstddef>
#include <cstdint>

// A small file that several processes read and write at once, each under an
// exclusive lock held for a bounded time: the host side of the submission
// limits' state. Offsets and sizes are bytes; every call that fails leaves the
// file as it was when nothing was written.

/// An open state file: the descriptor plus 1, so 0 names no file.
using StateFileHandle = int32_t;

/// The value that names no file.
constexpr StateFileHandle kNoStateFile = 0;

/// Opens path for reading and writing, creating it (mode 0600, so only the
/// web server's account reads the hashes) when it is missing. Refuses to
/// follow a symbolic link in the last component and refuses anything that is
/// not a regular file. Returns kNoStateFile when the file cannot be opened.
StateFileHandle OpenStateFile(const char* path);

/// Takes an exclusive lock on the whole file (a POSIX record lock, which also
/// holds across NFS), waiting at most timeoutMilliseconds in the kernel's
/// queue of the lock (no polling): the lock passes to a waiter the moment
/// its holder gives it up. Uses SIGALRM and the process's real-time interval
/// timer while it waits, and puts back whatever handler and time were set.
/// Returns false when the lock was not had in that time.
bool LockStateFile(StateFileHandle file, int32_t timeoutMilliseconds);

/// Gives the lock up. Closing the file gives it up as well.
void UnlockStateFile(StateFileHandle file);

/// The file's size in bytes; -1 when the host cannot tell.
int64_t StateFileSize(StateFileHandle file);

/// Reads exactly length bytes at offset into buffer. Returns false when the
/// host read fails or the file ends first.
bool ReadStateFile(StateFileHandle file, int64_t offset, void* buffer, std::size_t length);

/// Writes exactly length bytes from buffer at offset. Returns false when the
/// host write fails.
bool WriteStateFile(StateFileHandle file, int64_t offset, const void* buffer, std::size_t length);

/// Sets the file's size to size bytes; bytes beyond the old end read as 0.
bool ResizeStateFile(StateFileHandle file, int64_t size);

/// Closes the file (and gives up its lock). kNoStateFile is ignored.
void CloseStateFile(StateFileHandle file);

/// Whether path names a folder that this process may create files in.
bool IsWritableFolder(const char* path);

/// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CurrentEpochSeconds();
