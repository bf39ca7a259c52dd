#pragma once

// Helpers of the settings tests: a private folder that other accounts can
// search, whole-file reads and writes, UTF-16 encoding through iconv(3), and
// running a check as an unprivileged account.

#include <functional>
#include <string>

/// A fresh folder under /tmp with mode 0755, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

  private:
    std::string path;
};

void WriteFile(const std::string& path, const std::string& bytes);
/// The file's bytes; "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
/// The names in a folder, sorted, without "." and "..".
std::string ListFolder(const std::string& path);
/// UTF-8 text as UTF-16LE with a byte-order mark, converted by iconv(3).
std::string ToUtf16(const std::string& utf8);

/// Runs check in a child process as the account "nobody" when this process
/// is root, else in a child as the current account, where permissions bind
/// already. Returns check's result, or -1 when the child did not end
/// normally. Sets *skipReason and returns -1 when no unprivileged account
/// can be used.
int RunUnprivileged(const std::function<int()>& check, std::string* skipReason);

/// Uid and gid that RunUnprivileged runs as.
bool UnprivilegedIds(unsigned* uid, unsigned* gid);
