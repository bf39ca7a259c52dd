#pragma once

// Child processes for the C++ tests: a check run in a process of its own,
// and the same as an account that permissions bind.

#include <functional>
#include <string>

/// Runs body in a child process and returns its exit status: body's result,
/// 97 when body threw, -1 when the child did not exit normally.
int RunInChild(const std::function<int()>& body);

/// Runs body in a child process as the account "nobody" when this process is
/// root, else as the current account, where permissions bind already.
/// Returns body's result, or -1 when the child did not end normally. Sets
/// *skipReason and returns -1 when no unprivileged account can be used.
int RunUnprivileged(const std::function<int()>& body, std::string* skipReason);

/// Uid and gid that RunUnprivileged runs as.
bool UnprivilegedIds(unsigned* uid, unsigned* gid);

/// Reads fd to its end (or to the first error) and returns what it gave.
std::string ReadAll(int fd);
