/*
 * Runs a test's check in a forked process and hands the outcome back through the exit status, so
 * only the low eight bits of body's int survive. RunUnprivileged builds on RunInChild: it picks
 * the ids in the parent and switches to them inside the child, which leaves the parent's own
 * rights untouched. ReadAll stands apart and drains a descriptor.
 */
#include "tests/support/Children.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

/// The exit status of a child that could not switch to the unprivileged account.
constexpr int kCouldNotDrop = 100;

}  // namespace

int RunInChild(const std::function<int()>& body) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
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
        // Skips the atexit handlers and static destructors inherited from the parent.
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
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

int RunUnprivileged(const std::function<int()>& body, std::string* skipReason) {
    unsigned uid = 0;
    unsigned gid = 0;
    if (!UnprivilegedIds(&uid, &gid)) {
        *skipReason = "running as root and there is no account \"nobody\" to drop to";
        return -1;
    }
    const int status = RunInChild([&]() -> int {
        if (geteuid() == 0) {
            // Groups go first: once setuid has given up root, setgroups and setgid would be
            // refused.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
                geteuid() != uid || getegid() != gid) {
                return kCouldNotDrop;
            }
        }
        return body();
    });
    // A body that itself returns 100 also lands here, so tests must not use that value.
    if (status == kCouldNotDrop) {
        *skipReason = "could not switch to the account \"nobody\"";
        return -1;
    }
    return status;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}
