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

// Renames within one file system without ever replacing a file at the
// target; errno tells why it failed (EXDEV: another file system).
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on a
    // taken name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

bool copyBytes(int in, int out) {
    char block[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

// A move between file systems: the bytes go to a hidden file beside the
// target (open and scan never register hidden names, should we stop
// half-way), which then takes the target's name unless that is taken; the
// source goes last. On failure the source stays and nothing is left behind.
bool copyNoReplace(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    const file::PathParts parts = file::splitPath(to);
    std::string temp = (parts.directory.empty() ? "." : parts.directory) + "/." + parts.name +
                       ".XXXXXX";
    const int out = ::fstat(in, &st) == 0 ? ::mkostemp(temp.data(), O_CLOEXEC) : -1;
    bool ok = out >= 0 && copyBytes(in, out) && ::fchmod(out, st.st_mode & 0777) == 0 &&
              ::fsync(out) == 0;
    if (out >= 0) ok = ::close(out) == 0 && ok;
    ::close(in);
    if (ok) ok = renameNoReplace(temp, to);
    if (!ok) {
        if (out >= 0) ::unlink(temp.c_str());
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        // Keep one copy only: the move did not happen.
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// Moves a file without ever replacing one at the target, across file
// systems too.
bool moveNoReplace(const std::string& from, const std::string& to) {
    if (renameNoReplace(from, to)) return true;
    return errno == EXDEV && copyNoReplace(from, to);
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
