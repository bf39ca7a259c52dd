/*
 * Gives the stream tests real files in a folder of their own, a view of the descriptors held open
 * on a path, and child processes to run code in. RunAsNobody is built on RunInChild, so the change
 * of account happens in the child and the test process keeps its own rights.
 */
#include "tests/stream/StreamTestFiles.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

TempFolder::TempFolder() {
    char pattern[] = "/tmp/porchlight-stream-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    folder = pattern;
    // mkdtemp creates the folder with mode 0700, which would shut out the nobody account.
    chmod(folder.c_str(), 0755);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes,
                              mode_t mode) const {
    const std::string path = PathOf(name);
    // Removing the old file first lets a name be written again even after an earlier call made it
    // read-only.
    std::filesystem::remove(path);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    // Set after writing, so the umask cannot narrow the mode and a read-only mode cannot stop the
    // write.
    chmod(path.c_str(), mode);
    return path;
}

std::string TempFolder::PathOf(const std::string& name) const {
    return folder + "/" + name;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == path) {
            found.push_back(std::atoi(entry.path().filename().c_str()));
        }
    }
    return found;
}

int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int status = 98;
        try {
            status = body();
        } catch (...) {
            status = 97;
        }
        // _exit skips the exit handlers and stream flushing copied from the parent, which would
        // otherwise run twice.
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int RunAsNobody(const std::function<int()>& body) {
    return RunInChild([&body] {
        // The groups go before the user, because after setuid the process no longer has the right
        // to change them.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            geteuid() != kNobody || getegid() != kNobody) {
            return kCouldNotDrop;
        }
        return body();
    });
}
