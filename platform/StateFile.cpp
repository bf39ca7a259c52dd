#include "platform/StateFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"
#include "platform/WriteAll.h"

namespace {

int DescriptorOf(StateFileHandle file) {
    // kNoStateFile becomes -1, which the guards below test for; descriptor 0 is handle 1.
    return file - 1;
}

// After the deadline the timer goes on ringing this often, so that a wait
// entered just as it first rang still ends.
constexpr long kLateRingMicroseconds = 10 * 1000;

bool SetLock(int descriptor, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long
    return fcntl(descriptor, command, &lock) == 0;
}

// The deadline's signal only has to interrupt the wait.
void OnDeadline(int) {}

struct timeval ToTimeval(int64_t microseconds) {
    struct timeval value {};
    value.tv_sec = static_cast<time_t>(microseconds / 1000000);
    value.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    return value;
}

int64_t ToMicroseconds(const struct timeval& value) {
    return static_cast<int64_t>(value.tv_sec) * 1000000 + value.tv_usec;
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
    // Checking the open descriptor, not the path, ensures that the file examined is the file used.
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
    if (SetLock(descriptor, F_WRLCK, F_SETLK)) {
        return true;
    }
    if (errno != EACCES && errno != EAGAIN) {
        return false;
    }
    // Held: wait in the kernel's queue of the lock (F_SETLKW), which hands
    // the lock on as soon as it is given up. Polling instead lets a burst
    // of waiters find it taken again at every look, and most of them run
    // out of time. The deadline is a timer whose signal, caught without
    // SA_RESTART, interrupts the wait. The process's own timer and handler
    // (a watchdog's alarm) are put back afterwards, what is left of the
    // timer included.
    struct sigaction ring {};
    ring.sa_handler = OnDeadline;
    sigemptyset(&ring.sa_mask);
    ring.sa_flags = 0;
    struct sigaction savedAction {};
    sigaction(SIGALRM, &ring, &savedAction);
    struct itimerval deadlineTimer {};
    deadlineTimer.it_value = ToTimeval(static_cast<int64_t>(timeoutMilliseconds) * 1000);
    deadlineTimer.it_interval = ToTimeval(kLateRingMicroseconds);
    struct itimerval savedTimer {};
    const int64_t start = MonotonicMilliseconds();
    setitimer(ITIMER_REAL, &deadlineTimer, &savedTimer);
    const int64_t deadline = start + timeoutMilliseconds;
    bool locked = false;
    for (;;) {
        if (SetLock(descriptor, F_WRLCK, F_SETLKW)) {
            locked = true;
            break;
        }
        // EINTR before the deadline is some other signal: wait on.
        if (errno != EINTR || MonotonicMilliseconds() >= deadline) {
            break;
        }
    }
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &savedAction, nullptr);
    if (savedTimer.it_value.tv_sec != 0 || savedTimer.it_value.tv_usec != 0) {
        int64_t left =
            ToMicroseconds(savedTimer.it_value) - (MonotonicMilliseconds() - start) * 1000;
        savedTimer.it_value = ToTimeval(left > 0 ? left : 1);
        setitimer(ITIMER_REAL, &savedTimer, nullptr);
    }
    return locked;
}

void UnlockStateFile(StateFileHandle file) {
    int descriptor = DescriptorOf(file);
    if (descriptor >= 0) {
        SetLock(descriptor, F_UNLCK, F_SETLK);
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
        // 0 is the end of the file: asking for 100 bytes of 60 fills 60, then fails.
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
    // Creating a file in a folder takes both write and search permission.
    return stat(path, &facts) == 0 && S_ISDIR(facts.st_mode) && access(path, W_OK | X_OK) == 0;
}

int64_t CurrentEpochSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}
