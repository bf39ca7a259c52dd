#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/// A folder of its own under /tmp, mode 0755 so that an account dropped to
/// nobody can search it; removed with its contents on destruction.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Writes bytes to name inside the folder, sets mode, returns the path.
    std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;

    /// The path of name inside the folder (the file need not exist).
    std::string PathOf(const std::string& name) const;

  private:
    std::string folder;
};

/// The whole content of path; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);

/// The descriptors of this process that are open on path (from /proc/self/fd).
std::vector<int> DescriptorsOn(const std::string& path);

/// Runs body in a child process and returns its exit status; -1 when the child
/// did not exit normally.
int RunInChild(const std::function<int()>& body);

/// The exit status RunAsNobody gives when the child could not drop to nobody.
constexpr int kCouldNotDrop = 99;

/// Runs body in a child process whose user and groups are nobody (65534), and
/// returns its exit status (kCouldNotDrop when the drop failed).
int RunAsNobody(const std::function<int()>& body);
