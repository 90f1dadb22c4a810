#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/file/directory_iterator.h"

namespace kutil {

// Downloaded files kept in one folder under the MD5 of a caller's key (32
// lower-case hex digits), with an in-memory index of the keys held. No size
// limit and no eviction: entries leave through remove and clear.
//
// Callers ask getPath; when the key is held and the file exists they use it,
// when it is held but gone they remove the key, otherwise they download to
// the path and put the file under the key.
//
// Threads: getPath, put, remove, clear and clearAndReport may be called from
// any thread (one mutex); open runs once before any other use; scan and
// forget leave locking to their caller.
class FileCache {
public:
    struct Entry {
        std::string name;  // the file's name inside the folder
        uint64_t size = 0;
        int64_t time = 0;  // creation time when registered
    };

    FileCache() = default;
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Creates the folder (and any missing parent) and registers the files it
    // holds. False when the folder cannot be made, or holds nothing ("." and
    // ".." aside).
    bool open(const std::string& folder);
    // Sets `path` to the key's path (always) and tells whether the key is
    // held; the disk is not looked at.
    bool getPath(std::string& path, const std::string& key);
    // Stores `source` under `key`: moved to the key's path (never over a file
    // already there; from another file system by a copy, after which the
    // source is deleted), or registered where it lies when `alreadyInPlace`. A
    // source that already is the key's path is registered as it is. False,
    // and nothing changes, when the key is empty, the source is missing or
    // larger than the free space, or the move fails.
    bool put(const std::string& source, const std::string& key, bool alreadyInPlace);
    // Deletes the key's file and entry; false for an empty or unknown key.
    bool remove(const std::string& key);
    // Deletes the plain files directly in the folder and empties the index.
    void clear();
    // clear, true only when every file was deleted.
    bool clearAndReport();
    // Registers the files matching a search pattern; true when any entry
    // ("." and ".." aside) matched.
    bool scan(const std::string& pattern);
    // Drops the entry of this cache name, leaving its file; false when none.
    bool forget(const std::string& name);

    // The file name of a key: the MD5 of its bytes in hex.
    static std::string cacheName(const std::string& key);
    std::string pathOf(const std::string& key) const;
    const std::string& folder() const { return folder_; }
    size_t entryCount() const;

private:
    bool addEntry(const std::string& name, uint64_t size, int64_t time);
    void dropEntry(const std::string& name);
    bool clearLocked();

    std::string folder_;
    mutable std::mutex mutex_;
    // Guarded by mutex_ (see the class comment for the calls that lock).
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    file::DirectoryIterator iterator_;  // used by open and scan
};

}  // namespace kutil
