/*
 * Asks the host about paths, file systems and accounts, and hands the answers back as plain
 * values. Both path lookups fill their result through FactsOf and differ only in whether a final
 * symbolic link is followed. Both account lookups go through FindAccount and drop the number they
 * were not asked for. A failed call gives default facts or false, without the reason.
 */
#include "platform/Accounts.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <vector>

namespace {

PathFacts FactsOf(const struct stat& info) {
    PathFacts facts;
    facts.exists = true;
    facts.symbolicLink = S_ISLNK(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    facts.directory = S_ISDIR(info.st_mode);
    facts.sticky = facts.directory && (info.st_mode & S_ISVTX) != 0;
    facts.groupWritable = (info.st_mode & S_IWGRP) != 0;
    facts.othersWritable = (info.st_mode & S_IWOTH) != 0;
    facts.groupReadable = (info.st_mode & S_IRGRP) != 0;
    facts.othersReadable = (info.st_mode & S_IROTH) != 0;
    facts.owner = info.st_uid;
    facts.group = info.st_gid;
    if (facts.regular) {
        facts.kind = "file";
    } else if (facts.directory) {
        facts.kind = "folder";
    } else if (S_ISFIFO(info.st_mode)) {
        facts.kind = "FIFO";
    } else if (S_ISSOCK(info.st_mode)) {
        facts.kind = "socket";
    } else if (S_ISCHR(info.st_mode)) {
        facts.kind = "character device";
    } else if (S_ISBLK(info.st_mode)) {
        facts.kind = "block device";
    } else if (facts.symbolicLink) {
        facts.kind = "symbolic link";
    } else {
        facts.kind = "special file";
    }
    return facts;
}

}  // namespace

PathFacts FactsOfPath(const std::string& path) {
    struct stat info {};
    // A link whose target is missing fails here and gives exists false, while FactsOfPathItself
    // still finds the link.
    return stat(path.c_str(), &info) == 0 ? FactsOf(info) : PathFacts();
}

PathFacts FactsOfPathItself(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? FactsOf(info) : PathFacts();
}

FileSystemFacts FactsOfFileSystem(const std::string& path) {
    FileSystemFacts facts;
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        return facts;
    }
    facts.known = true;
    facts.readOnly = (info.f_flag & ST_RDONLY) != 0;
    // The count is widened before multiplying so that the product is formed in 64 bits: 2,000,000
    // units of 4096 bytes make 8,192,000,000, too much for 32.
    facts.available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return facts;
}

namespace {

// The user and group numbers of the account name; false when there is none.
bool FindAccount(const std::string& name, uint32_t* uid, uint32_t* gid) {
    std::vector<char> area(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown name can return 0 with found left null, so both tests are needed. The outputs are
    // written only on success.
    if (getpwnam_r(name.c_str(), &entry, area.data(), area.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return true;
}

}  // namespace

bool AccountId(const std::string& name, uint32_t* uid) {
    uint32_t gid = 0;
    return FindAccount(name, uid, &gid);
}

bool AccountGroup(const std::string& name, uint32_t* gid) {
    uint32_t uid = 0;
    return FindAccount(name, &uid, gid);
}
