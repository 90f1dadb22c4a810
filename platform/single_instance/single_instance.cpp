/*
 * Holds a single-instance lock as an flock on a file in a per-user folder. The descriptor is the
 * lock: once taken it goes into a mutex-guarded list and stays open, since closing it would let
 * the lock go.
 */
#include "platform/single_instance/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::mutex gMutex;
// Guarded by gMutex: the descriptors of the locks this process holds.
std::vector<int> gHeld;

// lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR.
bool usableFolder(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 0077) == 0;
}

}  // namespace

std::string instanceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        struct stat info {};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return runtime;
    }
    // Someone else's folder of that name (made before us to catch the lock) is refused.
    const std::string folder = "/tmp/halvo-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return usableFolder(folder) ? folder : std::string();
}

bool isInstanceLockHeld(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    const std::string folder = instanceLockFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // flock belongs to the open file description, so a second call in this process, with its own
    // open, meets EWOULDBLOCK too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    gHeld.push_back(fd);
    return false;
}

}  // namespace platform
