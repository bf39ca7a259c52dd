#include "platform/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/WriteAll.h"

namespace {

int DescriptorOf(StateFileHandle file) {
    return file - 1;
}

// How long one wait for the lock sleeps: short, since a holder keeps the lock
// for a few small reads and writes.
constexpr long kLockPollNanoseconds = 2 * 1000 * 1000;

int64_t MonotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool SetLock(int descriptor, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long
    return fcntl(descriptor, F_SETLK, &lock) == 0;
}

}  // namespace

StateFileHandle OpenStateFile(const char* path) {
    int descriptor = -1;
    do {
        descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return kNoStateFile;
    }
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        close(descriptor);
        return kNoStateFile;
    }
    return descriptor + 1;
}

bool LockStateFile(StateFileHandle file, int32_t timeoutMilliseconds) {
    int descriptor = DescriptorOf(file);
    if (descriptor < 0) {
        return false;
    }
    int64_t deadline = MonotonicMilliseconds() + timeoutMilliseconds;
    for (;;) {
        if (SetLock(descriptor, F_WRLCK)) {
            return true;
        }
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (MonotonicMilliseconds() >= deadline) {
            return false;
        }
        struct timespec pause {
            0, kLockPollNanoseconds
        };
        nanosleep(&pause, nullptr);
    }
}

void UnlockStateFile(StateFileHandle file) {
    int descriptor = DescriptorOf(file);
    if (descriptor >= 0) {
        SetLock(descriptor, F_UNLCK);
    }
}

int64_t StateFileSize(StateFileHandle file) {
    struct stat facts {};
    if (DescriptorOf(file) < 0 || fstat(DescriptorOf(file), &facts) != 0) {
        return -1;
    }
    return static_cast<int64_t>(facts.st_size);
}

bool ReadStateFile(StateFileHandle file, int64_t offset, void* buffer, std::size_t length) {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t got = pread(DescriptorOf(file), out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        offset += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteStateFile(StateFileHandle file, int64_t offset, const void* buffer, std::size_t length) {
    const int fd = DescriptorOf(file);
    return WriteAll(static_cast<const char*>(buffer), length,
                    [fd, offset](const char* at, std::size_t left, std::size_t done) {
                        return pwrite(fd, at, left,
                                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
                    });
}

bool ResizeStateFile(StateFileHandle file, int64_t size) {
    return DescriptorOf(file) >= 0 && ftruncate(DescriptorOf(file), static_cast<off_t>(size)) == 0;
}

void CloseStateFile(StateFileHandle file) {
    if (DescriptorOf(file) >= 0) {
        close(DescriptorOf(file));
    }
}

bool IsWritableFolder(const char* path) {
    struct stat facts {};
    return stat(path, &facts) == 0 && S_ISDIR(facts.st_mode) && access(path, W_OK | X_OK) == 0;
}

int64_t CurrentEpochSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}
