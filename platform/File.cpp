#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

int DescriptorOf(HostFile file) {
    return file - 1;  // kNoHostFile gives -1, which every call refuses
}

HostFile HostFileOf(int descriptor) {
    return descriptor + 1;
}

int OpenDescriptor(const char* path, int flags) {
    int descriptor = -1;
    do {
        descriptor = open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

HostFile OpenHostFileForReading(const char* path, HostFileCreation creation) {
    int readFlags = O_RDONLY;
    // Emptying needs a descriptor that may write; the reading descriptor is
    // never one, so a separate writing descriptor empties the file first.
    bool empties = false;
    int emptyFlags = O_WRONLY | O_TRUNC | O_NONBLOCK;
    switch (creation) {
        case HostFileCreation::OpenExisting:
            break;
        case HostFileCreation::CreateNew:
            readFlags |= O_CREAT | O_EXCL;
            break;
        case HostFileCreation::OpenAlways:
            readFlags |= O_CREAT;
            break;
        case HostFileCreation::CreateAlways:
            empties = true;
            emptyFlags |= O_CREAT;
            break;
        case HostFileCreation::TruncateExisting:
            empties = true;
            break;
        default:
            return kNoHostFile;
    }

    int emptier = -1;
    if (empties) {
        emptier = OpenDescriptor(path, emptyFlags);
        if (emptier < 0) {
            return kNoHostFile;
        }
    }
    // Opened without blocking: a FIFO would otherwise wait in open for a
    // writer that may never come. On a regular file, the only kind used
    // below, the flag changes nothing.
    const int reader = OpenDescriptor(path, readFlags | O_NONBLOCK);
    bool usable = reader >= 0;
    struct stat readInfo {};
    if (usable) {
        // A directory, FIFO, socket or device opens here, but
        // yields no bytes, bytes without end, or only when someone writes:
        // only a regular file is a file this layer serves.
        usable = fstat(reader, &readInfo) == 0 && S_ISREG(readInfo.st_mode);
    }
    if (usable && emptier >= 0) {
        // The path must still name the file that was emptied.
        struct stat emptyInfo {};
        usable = fstat(emptier, &emptyInfo) == 0 && IsSameFile(readInfo, emptyInfo);
    }
    if (emptier >= 0) {
        close(emptier);
    }
    if (!usable) {
        if (reader >= 0) {
            close(reader);
        }
        return kNoHostFile;
    }
    return HostFileOf(reader);
}

bool ReadHostFile(HostFile file, char* buffer, int32_t length, int32_t* count) {
    *count = 0;
    if (length <= 0) {
        return false;
    }
    ssize_t got = -1;
    do {
        got = read(DescriptorOf(file), buffer, static_cast<size_t>(length));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    *count = static_cast<int32_t>(got);  // at most length
    return true;
}

int32_t MoveHostFilePosition(HostFile file, int32_t distance, HostFileOrigin origin) {
    const int descriptor = DescriptorOf(file);
    off_t base = 0;
    if (origin == HostFileOrigin::Current) {
        base = lseek(descriptor, 0, SEEK_CUR);
        if (base < 0) {
            return kHostPositionFailed;
        }
    }
    // Positions are 32-bit signed: a target outside 0 to INT32_MAX is refused
    // before the descriptor is touched, so the position stays where it was.
    const int64_t target = static_cast<int64_t>(base) + distance;
    if (target < 0 || target > INT32_MAX) {
        return kHostPositionFailed;
    }
    if (lseek(descriptor, static_cast<off_t>(target), SEEK_SET) < 0) {
        return kHostPositionFailed;
    }
    return static_cast<int32_t>(target);
}

int32_t HostFileSize(HostFile file) {
    struct stat info {};
    if (fstat(DescriptorOf(file), &info) != 0) {
        return kHostPositionFailed;
    }
    if (info.st_size > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(info.st_size);
}

void CloseHostFile(HostFile file) {
    if (file == kNoHostFile) {
        return;
    }
    // Not retried on EINTR: the descriptor is released either way here, and
    // a retry could close a descriptor opened in between.
    close(DescriptorOf(file));
}
