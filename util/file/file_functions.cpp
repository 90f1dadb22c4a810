/*
 * Treats paths as plain strings split at '/' and asks the system about files through calls such as
 * stat, unlink and statvfs, turning failures into false, 0 or -1. Some functions build on others:
 * uniqueFileName probes with exists, and getFileInfo joins the data of statEntry with the name
 * from fileNameOf. Nothing is remembered between calls, so a name reported as free is reserved
 * only if the caller's `taken` says so.
 */
#include "util/file/file_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file/directory_iterator.h"
#include "util/file/file_stat.h"

namespace kutil::file {

namespace {

const char kRemovedChars[] = "/\\:*?\"<>|";

}  // namespace

std::string sanitizeFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // strchr also finds the terminating zero of the list, so without the second test a zero
        // byte in the name would be dropped as well.
        if (!std::strchr(kRemovedChars, c) || c == '\0') out += c;
    }
    return out;
}

std::string uniqueFileName(const std::string& path) { return uniqueFileName(path, nullptr); }

std::string uniqueFileName(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    const auto isFree = [&taken](const std::string& name) { return !exists(name) && !(taken && taken(name)); };
    if (isFree(path)) return path;
    size_t slash = path.rfind('/');
    // Searching from the last slash keeps dots in folder names out of it: "/a.b/cam" has no
    // extension and becomes "/a.b/cam(1)".
    size_t nameStart = slash == std::string::npos ? 0 : slash;
    size_t dot = path.find('.', nameStart);
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    for (unsigned long n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
        if (isFree(candidate)) return candidate;
    }
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

PathParts splitPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return PathParts{std::string(), path};
    return PathParts{path.substr(0, slash), path.substr(slash + 1)};
}

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool removeFilesIn(const std::string& dir) {
    if (dir.empty()) return false;
    DirectoryIterator it;
    if (!it.first(dir + "/*")) return false;
    bool allRemoved = true;
    do {
        FileEntry e = it.currentEntry();
        // In a do-while loop, continue jumps to the condition, so it.next() still moves on to the
        // following entry.
        if (e.type == FileEntry::kDirectory || e.name == "." || e.name == "..") continue;
        // ENOENT means the file went away after it was listed, which is the wanted result.
        if (::unlink((dir + "/" + e.name).c_str()) != 0 && errno != ENOENT) allRemoved = false;
    } while (it.next());
    return allRemoved;
}

uint64_t freeDiskSpace(const std::string& dir) {
    struct statvfs vfs {};
    if (dir.empty() || ::statvfs(dir.c_str(), &vfs) != 0) return 0;
    // f_bfree counts units of f_frsize bytes; widening before the multiplication keeps a large
    // volume from overflowing a narrower type.
    return static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
}

bool getFileInfo(const std::string& path, FileEntry& out) {
    FileEntry e;
    if (path.empty() || !statEntry(AT_FDCWD, path, &e)) return false;
    e.name = fileNameOf(path);
    out = e;
    return true;
}

int getFileInfo(const std::string& path, FileEntry* out) {
    if (!out) return -1;
    return getFileInfo(path, *out) ? 0 : -1;
}

}  // namespace kutil::file
