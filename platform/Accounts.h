#pragma once

#include <cstdint>
#include <string>

/// What the host says of one path, without opening it (a FIFO or a device is
/// never opened, so asking never blocks). Symbolic links are followed.
struct PathFacts {
    bool exists = false;
    bool regular = false;    ///< a regular file
    bool directory = false;  ///< a folder
    bool sticky = false;     ///< a folder whose entries only their owners may rename or remove
    bool groupWritable = false;
    bool othersWritable = false;
    uint32_t owner = 0;  ///< numeric user id of the owner
    std::string kind;    ///< "file", "folder", "FIFO", "socket", "character device", "block device"
};

/// The facts of path; exists is false when the host cannot tell (missing,
/// or a folder above it cannot be searched).
PathFacts FactsOfPath(const std::string& path);

/// The numeric user id of the account name; false when there is no such
/// account.
bool AccountId(const std::string& name, uint32_t* uid);
