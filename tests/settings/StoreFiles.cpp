/*
 * Gives the settings tests files on disk and a way to run a check under another account's
 * permissions. A test makes a TempDir, writes exact bytes below it and reads them back; a folder,
 * write or conversion that fails throws, while ReadFile answers with a marker text instead.
 * RunUnprivileged asks UnprivilegedIds for its ids before it forks, and the child hands its answer
 * back through its exit status.
 */
#include "tests/settings/StoreFiles.h"

#include <dirent.h>
#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir() {
    char name[] = "/tmp/porchlight-settings-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp creates the folder with mode 0700, which would keep the child of RunUnprivileged out
    // once it has left root.
    chmod(name, 0755);
    path = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders made read-only by a test must be opened again to be emptied.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        if (entry.is_directory(ignored)) {
            // The iterator enters a folder only when it advances, so widening the mode here comes
            // in time for the folder's own contents.
            chmod(entry.path().c_str(), 0755);
        }
    }
    std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ListFolder(const std::string& path) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        // A space follows each name, the last one too: files b and a give "a b ", and an empty
        // folder gives "".
        out += name + " ";
    }
    return out;
}

std::string ToUtf16(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    // With the byte order named in the code, iconv writes no mark, so it is put in front by hand.
    std::string out = "\xFF\xFE";
    // Four bytes for each input byte is ample, as one ASCII byte becomes two and a four-byte
    // sequence stays four.
    std::vector<char> buffer(utf8.size() * 4 + 16);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        iconv_close(cd);
        throw std::runtime_error("iconv failed");
    }
    iconv_close(cd);
    out.append(buffer.data(), buffer.size() - outLeft);
    return out;
}

bool UnprivilegedIds(unsigned* uid, unsigned* gid) {
    if (geteuid() != 0) {
        *uid = geteuid();
        *gid = getegid();
        return true;
    }
    struct passwd* account = getpwnam("nobody");
    if (account == nullptr) {
        return false;
    }
    *uid = account->pw_uid;
    *gid = account->pw_gid;
    return true;
}

int RunUnprivileged(const std::function<int()>& check, std::string* skipReason) {
    unsigned uid = 0;
    unsigned gid = 0;
    if (!UnprivilegedIds(&uid, &gid)) {
        *skipReason = "running as root and there is no account \"nobody\" to drop to";
        return -1;
    }
    // Unflushed stdio text would be copied into the child, which could then print it a second
    // time.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            // The order matters: changing groups and gid needs root, which setuid gives up.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                // Status 100 is kept for a failed switch, so check must not return it; an exit
                // status also carries just the low eight bits, so 256 would arrive as 0.
                _exit(100);
            }
        }
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    if (WEXITSTATUS(status) == 100) {
        *skipReason = "could not switch to the account \"nobody\"";
        return -1;
    }
    return WEXITSTATUS(status);
}
