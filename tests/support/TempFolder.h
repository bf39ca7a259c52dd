#pragma once

// Files for the C++ tests: a folder of a test's own, and whole-file reads and
// writes.

#include <sys/types.h>

#include <string>
#include <vector>

/// A fresh folder under /tmp with mode 0755, so that an account a test drops
/// to can search it; removed with its contents on destruction, folders a test
/// made unsearchable included.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// The folder's own path.
    const std::string& Path() const { return folder; }

    /// The path of name inside the folder (the file need not exist).
    std::string PathOf(const std::string& name) const;

    /// Writes bytes to name inside the folder (replacing any file of that
    /// name), sets mode, returns the path.
    std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;

  private:
    std::string folder;
};

/// Writes bytes to path, replacing what was there.
void WriteFile(const std::string& path, const std::string& bytes);

/// The file's bytes; "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);

bool FileExists(const std::string& path);

/// The names in a folder, sorted, each followed by a space, without "." and "..".
std::string ListFolder(const std::string& path);

/// The descriptors of this process that are open on path (from /proc/self/fd).
std::vector<int> DescriptorsOn(const std::string& path);

/// UTF-8 text as UTF-16LE with a byte-order mark, converted by iconv(3).
std::string ToUtf16(const std::string& utf8);
