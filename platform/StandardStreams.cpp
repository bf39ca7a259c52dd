#include "platform/StandardStreams.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/Clock.h"
#include "platform/WriteAll.h"

namespace {

/// The large page size of x86-64 and arm64 hosts with 4 KiB pages. Areas of
/// at least this size are aligned to it and offered to the host for large
/// pages, so that touching a few megabytes costs a few faults, not a
/// thousand. Where the host has no large pages the advice is ignored.
constexpr size_t kLargePage = size_t{2} * 1024 * 1024;

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

size_t RoundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

void Clear(HostArea& area) {
    area.bytes = nullptr;
    area.mapping = nullptr;
    area.mappingLength = 0;
}

/// Maps bytes [position, position + available) of the regular file on
/// descriptor 0 into area, followed by a NUL byte. The file's pages are
/// mapped privately (writing the area never reaches the file) and entered
/// all at once. Returns false, with area holding nothing, when the host
/// refuses a mapping.
bool MapStandardInput(off_t position, size_t available, HostArea& area) {
    const size_t page = PageSize();
    // A file mapping starts on a page boundary.
    const auto start = static_cast<size_t>(position) / page * page;
    const size_t lead = static_cast<size_t>(position) - start;
    const size_t span = lead + available;
    // One byte more than the text: when the text ends on a page boundary the
    // terminator lies in an anonymous zero page behind the file's pages.
    const size_t reserved = RoundUp(span + 1, page);
    void* base =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return false;
    }
    // Read-only first: populating a writable private mapping would copy
    // every page. Write access is added afterwards, so that only the pages
    // a caller writes are copied.
    void* file = mmap(base, span, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, 0,
                      static_cast<off_t>(start));
    if (file == MAP_FAILED || mprotect(base, RoundUp(span, page), PROT_READ | PROT_WRITE) != 0) {
        munmap(base, reserved);
        return false;
    }
    area.bytes = static_cast<char*>(base) + lead;
    area.mapping = base;
    area.mappingLength = reserved;
    // The part of the last file page past the size read at the start is zero
    // unless the file grew since; only then is that page copied.
    if (area.bytes[available] != '\0') {
        area.bytes[available] = '\0';
    }
    return true;
}

/// Reads descriptor 0 to its end into a fresh area of limit + 2 bytes: at
/// most limit + 1 bytes (one more than the limit tells an input of exactly
/// the limit from a longer one) and the terminator.
StandardInputResult ReadPieces(size_t limit, HostArea& area, size_t* length) {
    if (!TakeHostArea(limit + 2, area)) {
        return StandardInputResult::NoMemory;
    }
    size_t got = 0;
    while (got <= limit) {
        const ssize_t count = read(0, area.bytes + got, limit + 1 - got);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ReleaseHostArea(area);
            return StandardInputResult::ReadFailed;
        }
        got += static_cast<size_t>(count);
    }
    if (got > limit) {
        ReleaseHostArea(area);
        return StandardInputResult::TooLong;
    }
    area.bytes[got] = '\0';
    *length = got;
    return StandardInputResult::Read;
}

}  // namespace

StandardInputResult ReadWholeStandardInput(size_t limit, HostArea& area, size_t* length) {
    Clear(area);
    *length = 0;
    struct stat status {};
    if (fstat(0, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const off_t position = lseek(0, 0, SEEK_CUR);
        if (position >= 0 && position < status.st_size) {
            const auto available = static_cast<uintmax_t>(status.st_size - position);
            if (available > limit) {
                return StandardInputResult::TooLong;
            }
            if (MapStandardInput(position, static_cast<size_t>(available), area)) {
                // Leave the position where reading to the end would have.
                lseek(0, status.st_size, SEEK_SET);
                *length = static_cast<size_t>(available);
                return StandardInputResult::Read;
            }
        }
    }
    return ReadPieces(limit, area, length);
}

bool TakeHostArea(size_t size, HostArea& area) {
    Clear(area);
    if (size == 0) {
        return false;
    }
    const size_t length = RoundUp(size, PageSize());
    const bool large = length >= kLargePage;
    // Whole large pages, and room to move the start to a large page boundary.
    const size_t mapped = large ? RoundUp(length, kLargePage) + kLargePage : length;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return false;
    }
    char* bytes = static_cast<char*>(base);
    if (large) {
        const auto address = reinterpret_cast<uintptr_t>(base);
        bytes += RoundUp(address, kLargePage) - address;
#ifdef MADV_HUGEPAGE
        madvise(base, mapped, MADV_HUGEPAGE);
#endif
    }
    area.bytes = bytes;
    area.mapping = base;
    area.mappingLength = mapped;
    return true;
}

void ReleaseHostArea(HostArea& area) {
    if (area.mapping != nullptr) {
        munmap(area.mapping, area.mappingLength);
    }
    Clear(area);
}

bool WriteStandardOutput(const char* bytes, size_t count) {
    return WriteAll(bytes, count,
                    [](const char* at, size_t left, size_t) { return write(1, at, left); });
}

bool WriteStandardError(const char* bytes, size_t count) {
    for (;;) {
        const ssize_t written = write(2, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return written >= 0 && static_cast<size_t>(written) == count;
    }
}

bool ReleaseStandardStreams() {
    bool released = true;
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        released = close(stream) == 0 && released;
    }
    return released;
}

TimedInputResult ReadStandardInputBefore(char* buffer, size_t length, int64_t deadline,
                                         size_t* count) {
    *count = 0;
    for (;;) {
        const int64_t left = deadline - MonotonicMilliseconds();
        struct pollfd input {
            0, POLLIN, 0
        };
        const int ready =
            poll(&input, 1, left <= 0 ? 0 : static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return TimedInputResult::Failed;
        }
        if (ready == 0) {
            return TimedInputResult::TimedOut;
        }
        // Readable, at its end (POLLHUP) or in error: read tells which.
        const ssize_t got = read(0, buffer, length);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return TimedInputResult::Failed;
        }
        if (got == 0) {
            return TimedInputResult::End;
        }
        *count = static_cast<size_t>(got);
        return TimedInputResult::Read;
    }
}
