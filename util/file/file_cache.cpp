#include "util/file/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/crypto/digest.h"
#include "util/file/file_functions.h"
#include "util/string/directories.h"
#include "util/threads/scoped_lock.h"

namespace kutil {

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const std::string tail(suffix);
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Moves a file without ever replacing one at the target.
bool moveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on a
    // taken name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

std::string FileCache::cacheName(const std::string& key) {
    std::string name;
    crypto::md5Hex(key, &name);
    return name;
}

std::string FileCache::pathOf(const std::string& key) const {
    const std::string name = cacheName(key);
    if (!folder_.empty() && folder_.back() == '/') return folder_ + name;
    return folder_ + "/" + name;
}

size_t FileCache::entryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool FileCache::open(const std::string& folder) {
    if (folder.empty() || string::ensureDirectories(folder) != 0) return false;
    folder_ = folder;
    return scan(!folder.empty() && folder.back() == '/' ? folder + "*" : folder + "/*");
}

bool FileCache::scan(const std::string& pattern) {
    if (!iterator_.first(pattern)) return false;
    bool found = false;
    do {
        file::FileEntry e = iterator_.currentEntry();
        if (e.name == "." || e.name == "..") continue;
        found = true;
        // Hidden names and folders are not cache files.
        if (e.name[0] == '.' || e.type == file::FileEntry::kDirectory) continue;
        addEntry(e.name, e.size, e.time);
    } while (iterator_.next());
    iterator_.close();
    return found;
}

bool FileCache::addEntry(const std::string& name, uint64_t size, int64_t time) {
    // Too short to be a cache name, or an unfinished download.
    if (name.empty() || name.size() == 4 || endsWith(name, ".tmp")) return false;
    dropEntry(name);
    entries_.push_back(Entry{name, size, time});
    index_[name] = std::prev(entries_.end());
    return true;
}

void FileCache::dropEntry(const std::string& name) {
    auto it = index_.find(name);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
}

bool FileCache::getPath(std::string& path, const std::string& key) {
    path = pathOf(key);
    const std::string name = cacheName(key);
    threads::ScopedLock lock(&mutex_, true);
    return index_.count(name) != 0;
}

bool FileCache::put(const std::string& source, const std::string& key, bool alreadyInPlace) {
    threads::ScopedLock lock(&mutex_, true);
    if (key.empty()) return false;
    const std::string name = cacheName(key);
    file::FileEntry info;
    if (!file::getFileInfo(source, info)) return false;
    if (info.size > file::freeDiskSpace(folder_)) return false;
    if (!alreadyInPlace) {
        const std::string target = pathOf(key);
        if (!sameFile(source, target) && !moveNoReplace(source, target)) return false;
    }
    return addEntry(name, info.size, info.time);
}

bool FileCache::remove(const std::string& key) {
    threads::ScopedLock lock(&mutex_, true);
    if (key.empty()) return false;
    const std::string name = cacheName(key);
    if (index_.count(name) == 0) return false;
    ::unlink(pathOf(key).c_str());
    dropEntry(name);
    return true;
}

bool FileCache::clearLocked() {
    bool cleared = file::exists(folder_) && file::removeFilesIn(folder_);
    entries_.clear();
    index_.clear();
    return cleared;
}

void FileCache::clear() {
    threads::ScopedLock lock(&mutex_, true);
    clearLocked();
}

bool FileCache::clearAndReport() {
    threads::ScopedLock lock(&mutex_, true);
    return clearLocked();
}

bool FileCache::forget(const std::string& name) {
    if (index_.count(name) == 0) return false;
    dropEntry(name);
    return true;
}

}  // namespace kutil
