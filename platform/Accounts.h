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
    bool groupReadable = false;
    bool othersReadable = false;
    uint32_t owner = 0;  ///< numeric user id of the owner
    uint32_t group = 0;  ///< numeric group id of the file's group
    std::string kind;    ///< "file", "folder", "FIFO", "socket", "character device", "block device"
};

/// The facts of path; exists is false when the host cannot tell (missing,
/// or a folder above it cannot be searched).
PathFacts FactsOfPath(const std::string& path);

/// The numeric user id of the account name; false when there is no such
/// account.
bool AccountId(const std::string& name, uint32_t* uid);

/// The numeric id of the account's primary group; false when there is no
/// such account.
bool AccountGroup(const std::string& name, uint32_t* gid);
