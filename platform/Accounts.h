#pragma once

#include <cstdint>
#include <string>

/// What the host says of one path, without opening it (a FIFO or a device is
/// never opened, so asking never blocks). Symbolic links are followed, except
/// by FactsOfPathItself.
struct PathFacts {
    bool exists = false;
    bool symbolicLink = false;  ///< FactsOfPathItself only: the path is a symbolic link
    bool regular = false;       ///< a regular file
    bool directory = false;     ///< a folder
    bool sticky = false;        ///< a folder whose entries only their owners may rename or remove
    bool groupWritable = false;
    bool othersWritable = false;
    bool groupReadable = false;
    bool othersReadable = false;
    uint32_t owner = 0;  ///< numeric user id of the owner
    uint32_t group = 0;  ///< numeric group id of the file's group
    std::string kind;    ///< "file", "folder", "FIFO", "socket", "character device",
                         ///< "block device", "symbolic link"
};

/// The facts of path; exists is false when the host cannot tell (missing,
/// or a folder above it cannot be searched).
PathFacts FactsOfPath(const std::string& path);

/// The facts of path itself: a symbolic link is described, not followed.
PathFacts FactsOfPathItself(const std::string& path);

/// What the host says of the file system that holds a path.
struct FileSystemFacts {
    bool known = false;      ///< false: the host cannot tell
    bool readOnly = false;   ///< mounted read-only: nothing can be written there
    uint64_t available = 0;  ///< bytes an ordinary account may still write
};

/// The facts of the file system holding path.
FileSystemFacts FactsOfFileSystem(const std::string& path);

/// The numeric user id of the account name; false when there is no such
/// account.
bool AccountId(const std::string& name, uint32_t* uid);

/// The numeric id of the account's primary group; false when there is no
/// such account.
bool AccountGroup(const std::string& name, uint32_t* gid);
