#include "util/file/directory_iterator.h"

#include <fnmatch.h>

#include "util/file/file_stat.h"

namespace kutil::file {

DirectoryIterator::~DirectoryIterator() { close(); }

void DirectoryIterator::close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
    current_ = FileEntry();
}

bool DirectoryIterator::first(const std::string& pattern) {
    close();
    size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        folder_ = ".";
        wildcard_ = pattern;
    } else {
        folder_ = slash == 0 ? "/" : pattern.substr(0, slash);
        wildcard_ = pattern.substr(slash + 1);
    }
    if (wildcard_.empty()) return false;
    dir_ = ::opendir(folder_.c_str());
    if (!dir_) return false;
    if (advance()) return true;
    close();
    return false;
}

bool DirectoryIterator::next() { return dir_ && advance(); }

bool DirectoryIterator::advance() {
    while (dirent* entry = ::readdir(dir_)) {
        if (::fnmatch(wildcard_.c_str(), entry->d_name, 0) != 0) continue;
        FileEntry e;
        e.name = entry->d_name;
        // An entry that vanished or a dangling link is still listed, as a file of size 0.
        statEntry(::dirfd(dir_), e.name, &e);
        current_ = e;
        return true;
    }
    return false;
}

int64_t DirectoryIterator::totalFileSize(const std::string& pattern) {
    close();
    if (!first(pattern)) return -1;
    int64_t total = 0;
    do {
        if (current_.type != FileEntry::kDirectory) total += static_cast<int64_t>(current_.size);
    } while (next());
    close();
    return total;
}

std::vector<FileEntry> DirectoryIterator::listFiles(const std::string& pattern, size_t maxCount) {
    std::vector<FileEntry> files;
    if (maxCount == 0) return files;
    bool have = dir_ ? next() : first(pattern);
    for (; have; have = next()) {
        if (current_.type == FileEntry::kDirectory) continue;
        files.push_back(current_);
        if (files.size() == maxCount) return files;
    }
    close();
    return files;
}

}  // namespace kutil::file
