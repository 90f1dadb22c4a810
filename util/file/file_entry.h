#pragma once

#include <cstdint>
#include <string>

namespace kutil::file {

// What the file functions report about one file.
struct FileEntry {
    static constexpr int32_t kDirectory = 0x10;

    int32_t type = 0;   // kDirectory for a directory, 0 for anything else
    uint64_t size = 0;  // bytes
    int64_t time = 0;   // creation time in seconds since 1970-01-01 UTC, or the
                        // last-write time where the file system keeps no creation time
    std::string name;   // without its folder
};

// The result of splitPath.
struct PathParts {
    std::string directory;
    std::string name;
};

}  // namespace kutil::file
