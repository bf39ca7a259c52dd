#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The settings store's file on the host: where it is, reading it whole, and
// rewriting it atomically under a lock. What its bytes mean is the parser's
// business (settings/SettingsStore.h).

/// The environment variable that names the store file (see
/// SettingsStoreActivePath).
inline constexpr char kSettingsStoreVariable[] = "PORCHLIGHT_REGISTRY";

/// The largest store file that is read. A store of 20,000 lists is about
/// 8 MB; a file twice that size is no store an administrator wrote but a
/// wrong path (a log, an image), and every request would read it whole.
inline constexpr std::size_t kSettingsStoreMaxBytes = std::size_t{16} * 1024 * 1024;

/// The location fixed at build time (<sysconfdir>/porchlight/registry.reg).
std::string SettingsStoreDefaultPath();

/// The file used when nothing else is said: the environment variable
/// kSettingsStoreVariable (PORCHLIGHT_REGISTRY) when it is set and not
/// empty, else SettingsStoreDefaultPath().
std::string SettingsStoreActivePath();

/// Reads the store file at path whole into *bytes. The file is opened
/// without waiting and must be a regular file of at most
/// kSettingsStoreMaxBytes (a FIFO would block the reader, /dev/zero never
/// ends). Returns an empty text, or why the file cannot be used (the host's
/// error text, "not a regular file", "larger than 16 MiB"); *bytes is then
/// empty.
std::string ReadSettingsStoreFile(const std::string& path, std::string* bytes);

/// One rewrite of a store file. Construction takes an exclusive lock on
/// "<path>.lock" (held until destruction) and reads the file opened for
/// reading and writing, which is the test of write access to it. Replace
/// writes the new bytes to a temporary file in the same folder and renames
/// it over the file, so a reader sees either the old file or the new one
/// whole.
class SettingsStoreRewrite {
  public:
    explicit SettingsStoreRewrite(const std::string& path);
    ~SettingsStoreRewrite();
    SettingsStoreRewrite(const SettingsStoreRewrite&) = delete;
    SettingsStoreRewrite& operator=(const SettingsStoreRewrite&) = delete;

    /// True when the lock is held, the file was read (or does not exist)
    /// and this process may write its folder.
    bool Ready() const { return ready; }

    /// False when the file did not exist.
    bool Exists() const { return exists; }

    /// The file's bytes as read (empty when it did not exist).
    const std::string& Bytes() const { return original; }

    /// Replaces the file with bytes: the new file keeps the old one's mode
    /// and, where this process may set it, its owner (a new file gets mode
    /// 0644). Returns false, the file unchanged, when any step fails.
    bool Replace(const std::string& bytes);

  private:
    struct Held;  // the lock and the old file's mode and owner
    std::unique_ptr<Held> held;
    bool ready = false;
    bool exists = false;
    std::string path;
    std::string original;
};
