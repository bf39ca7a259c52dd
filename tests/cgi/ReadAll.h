#pragma once

#include <unistd.h>

#include <string>

/// Reads fd to its end (or to the first error) and returns what it gave.
inline std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}
