#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/file/file_entry.h"

namespace kutil::file {

// A search over the entries of one folder that match a pattern: a folder, a
// '/' and a wildcard name ("dir/*", "dir/*.log"; `*`, `?` and `[...]` as the
// shell reads them, a leading '.' matched like any other character). The
// entries "." and ".." are listed as directories, as the folder holds them.
//
// Threads: an iterator belongs to one thread at a time.
class DirectoryIterator {
public:
    DirectoryIterator() = default;
    ~DirectoryIterator();
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // Starts a search; true and the first entry current when one matches.
    bool first(const std::string& pattern);
    // The next matching entry; false at the end (the search stays open).
    bool next();
    FileEntry currentEntry() const { return current_; }
    // Ends an open search and clears the current entry.
    void close();
    bool isOpen() const { return dir_ != nullptr; }

    // Sum of the sizes of the files (not directories) that match; -1 when the
    // search cannot start.
    int64_t totalFileSize(const std::string& pattern);
    // The files (not directories) that match, at most `maxCount` of them. A
    // fresh iterator starts a search; an open one continues after the current
    // entry. When the limit is reached the search stays open at the last
    // entry listed, so that a further call goes on with the next one; at its
    // end the search is closed.
    std::vector<FileEntry> listFiles(const std::string& pattern, size_t maxCount);

private:
    // Reads entries until one matches; fills current_.
    bool advance();

    DIR* dir_ = nullptr;  // owned; the open search
    std::string folder_;
    std::string wildcard_;
    FileEntry current_;
};

}  // namespace kutil::file
