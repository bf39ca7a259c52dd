/*
 * Gives a test a scratch folder that lives as long as its TempFolder object, plus free helpers to
 * read, write and list files, find open descriptors and convert text. Write builds on PathOf and
 * WriteFile, then sets the mode. A folder that cannot be made throws std::runtime_error, whereas
 * ReadFile and DescriptorsOn show trouble only in what they return.
 */
#include "tests/support/TempFolder.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempFolder::TempFolder() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/porchlight-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    folder = pattern;
    // mkdtemp creates the folder with mode 0700, which would shut out other accounts.
    chmod(folder.c_str(), 0755);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Folders made unsearchable by a test must be opened again to be emptied.
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (entry.is_directory(ignored)) {
            // Comes in time because the iterator enters a folder only on its next step.
            chmod(entry.path().c_str(), 0755);
        }
    }
    std::filesystem::remove_all(folder, ignored);
}

std::string TempFolder::PathOf(const std::string& name) const {
    return folder + "/" + name;
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes,
                              mode_t mode) const {
    const std::string path = PathOf(name);
    // An old file left read-only could refuse to be opened for writing; removing it needs rights
    // on the folder only.
    std::filesystem::remove(path);
    WriteFile(path, bytes);
    // Unlike a mode given at creation, this one is not cut down by the umask.
    chmod(path.c_str(), mode);
    return path;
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

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as absent.
    return stat(path.c_str(), &info) == 0;
}

std::string ListFolder(const std::string& path) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes files b and a always give "a b ".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        out += name + " ";
    }
    return out;
}

std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        // Compares the kernel's link text as it stands, so path must be absolute and free of
        // symbolic links.
        if (!linkError && target == path) {
            found.push_back(std::atoi(entry.path().filename().c_str()));
        }
    }
    return found;
}

std::string ToUtf16(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    // The byte-order mark is added by hand, since iconv writes none for UTF-16LE.
    std::string out = "\xFF\xFE";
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
    // outLeft is the unused room: "hi" gets a 24-byte buffer, leaves 20 and appends 4.
    out.append(buffer.data(), buffer.size() - outLeft);
    return out;
}
