// Finding, reading and rewriting the settings store file.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SettingsStoreFile.h"
#include "platform/WriteAll.h"

namespace {

// Mode of a store file that key creation makes: the web server's account must
// be able to read it.
constexpr mode_t kNewStoreMode = 0644;

static_assert(kSettingsStoreMaxBytes == std::size_t{16} * 1024 * 1024, "the message says 16 MiB");
constexpr char kTooLarge[] = "larger than 16 MiB";

// Why an open store file is not used, or empty when it may be read: it must
// be a regular file (a FIFO would block the reader until a writer comes,
// /dev/zero never ends, a folder has no bytes) of at most
// kSettingsStoreMaxBytes.
std::string UnusableStore(int fd, struct stat* info) {
    if (fstat(fd, info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info->st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(info->st_mode)) {
        return "not a regular file";
    }
    if (static_cast<std::uintmax_t>(info->st_size) > kSettingsStoreMaxBytes) {
        return kTooLarge;
    }
    return std::string();
}

// Opens a store file without waiting (a FIFO opens at once and is then
// refused) and reads it whole. Returns an empty text, or why the file cannot
// be used. With forWriting, the file is opened for reading and writing, which
// is the test of write access to it.
std::string ReadStore(const std::string& file, bool forWriting, std::string* bytes,
                      struct stat* info, int* openErrno) {
    *openErrno = 0;
    int fd = open(file.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *openErrno = errno;
        return std::strerror(errno);
    }
    std::string why = UnusableStore(fd, info);
    // Read straight into bytes: the size fstat gave and one byte more, which
    // shows a file that grew since (or one whose size says nothing, as in
    // /proc); the area doubles then, up to one byte past the limit.
    std::size_t have = 0;
    if (why.empty()) {
        bytes->resize(static_cast<std::size_t>(info->st_size) + 1);
    }
    while (why.empty()) {
        if (have == bytes->size()) {
            if (have > kSettingsStoreMaxBytes) {
                why = kTooLarge;
                break;
            }
            bytes->resize(std::min(2 * have, kSettingsStoreMaxBytes + 1));
        }
        ssize_t n = read(fd, &(*bytes)[have], bytes->size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        const bool shortRead = static_cast<std::size_t>(n) < bytes->size() - have;
        have += static_cast<std::size_t>(n);
        // A read of a regular file that gives fewer bytes than asked for has
        // reached the end: the read that would return 0 is saved. Only once
        // the size fstat gave is in, and only for a file whose size says
        // something: a file of size 0 (as in /proc) may hand out its text in
        // short pieces.
        if (shortRead && info->st_size > 0 && have >= static_cast<std::size_t>(info->st_size)) {
            break;
        }
    }
    close(fd);
    bytes->resize(why.empty() ? have : 0);
    return why;
}

bool WriteAll(int fd, const std::string& bytes) {
    return ::WriteAll(
        bytes.data(), bytes.size(),
        [fd](const char* at, std::size_t left, std::size_t) { return write(fd, at, left); });
}

std::string FolderOf(const std::string& file) {
    std::string::size_type slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Holds an exclusive flock(2) on "<store>.lock" for as long as it lives.
// Only key creation takes it; readers need none, since the store is replaced
// by rename and a reader sees either the old file or the new one whole.
class StoreLock {
  public:
    explicit StoreLock(const std::string& storeFile) {
        std::string lockPath = storeFile + ".lock";
        fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kNewStoreMode);
        if (fd < 0) {
            return;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                fd = -1;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd >= 0) {
            close(fd);  // releases the lock
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool Held() const { return fd >= 0; }

  private:
    int fd = -1;
};

// Writes bytes to a temporary file beside storeFile, then renames it over
// storeFile. The new file keeps the old one's mode and, where this process
// may set it, its owner.
bool ReplaceFile(const std::string& storeFile, const std::string& bytes, bool exists,
                 const struct stat& old) {
    std::string temp = storeFile + ".tmp.XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return false;
    }
    bool written = WriteAll(fd, bytes);
    if (written) {
        mode_t mode = exists ? (old.st_mode & 07777) : kNewStoreMode;
        written = fchmod(fd, mode) == 0;
    }
    if (written && exists && geteuid() == 0) {
        // Keeps the owner and the group the web server reads through: a new
        // file of root's that the web server's account cannot read would
        // leave every list without settings, so the old file stays instead.
        written = fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temp.c_str(), storeFile.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    int dir = open(FolderOf(storeFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace

std::string SettingsStoreDefaultPath() {
    return PORCHLIGHT_DEFAULT_REGISTRY;
}

std::string SettingsStoreActivePath() {
    const char* fromEnvironment = std::getenv(kSettingsStoreVariable);
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    return SettingsStoreDefaultPath();
}

std::string ReadSettingsStoreFile(const std::string& path, std::string* bytes) {
    struct stat info {};
    int openErrno = 0;
    return ReadStore(path, false, bytes, &info, &openErrno);
}

struct SettingsStoreRewrite::Held {
    explicit Held(const std::string& storeFile) : lock(storeFile) {}
    StoreLock lock;
    struct stat old {};
};

SettingsStoreRewrite::SettingsStoreRewrite(const std::string& storeFile)
    : held(std::make_unique<Held>(storeFile)), path(storeFile) {
    if (!held->lock.Held()) {
        return;
    }
    // Opening for writing is the test of write access to the file itself;
    // rename would replace a file this process may not write.
    int openErrno = 0;
    std::string why = ReadStore(storeFile, true, &original, &held->old, &openErrno);
    exists = openErrno != ENOENT;
    if (exists && !why.empty()) {
        return;
    }
    ready = faccessat(AT_FDCWD, FolderOf(storeFile).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

SettingsStoreRewrite::~SettingsStoreRewrite() = default;

bool SettingsStoreRewrite::Replace(const std::string& bytes) {
    return ready && ReplaceFile(path, bytes, exists, held->old);
}
