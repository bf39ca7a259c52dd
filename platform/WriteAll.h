#pragma once

// The one loop that writes a whole buffer through a host call that may take
// only part of it (write(2) on a pipe or a socket, pwrite(2)). Internal to
// platform/.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

/// Calls put(at, left, done) until count bytes from bytes went out: at is the
/// first byte not yet written, left how many remain, done how many went out
/// before (the offset for pwrite). put answers as write(2) does: the bytes it
/// took, or -1 with errno set. An interrupted call (EINTR) is made again;
/// any other failure, or a call that takes nothing, ends the loop: returns
/// false, with an unknown part written. True once every byte went out
/// (at once for count 0).
template <typename Put>
bool WriteAll(const char* bytes, std::size_t count, Put put) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = put(bytes + done, count - done, done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
