#include "util/string/directories.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kutil::string {
namespace {

constexpr int kNotFound = -1;
constexpr int kFileError = -5;

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure one prefix of the walk is a directory.
bool ensureOne(const std::string& prefix) {
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(prefix.c_str(), 0755) == 0) return true;
    // Another thread or process may have made it in the meantime.
    return errno == EEXIST && isDirectory(prefix);
}

}  // namespace

int ensureDirectories(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/' && i + 1 != path.size()) continue;
        if (!ensureOne(path.substr(0, i + 1))) return kFileError;
    }
    return 0;
}

int removeDirectory(const std::string& path) {
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return kNotFound;
    return ::rmdir(path.c_str()) == 0 ? 0 : kFileError;
}

}  // namespace kutil::string
