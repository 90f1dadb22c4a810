#include "business/transfer/temp_file_functions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "business/transfer/transfer_error.h"
#include "util/file/file_functions.h"

namespace kbusiness::transfer {

namespace {

const char kFileScheme[] = "file://";

int64_t realtimeMs() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The last file a finish wrapper moved onto its target. Requesters that
// joined one download each hear the same finish, one after another, and
// only the first can move the file: the others find it here, and only
// while the target is still that very file.
struct MovedFile {
    std::string source;
    std::string target;
    dev_t device = 0;
    ino_t inode = 0;
};
std::mutex movedMutex;
MovedFile moved;

void noteMoved(const std::string& source, const std::string& target, const struct stat& file) {
    std::lock_guard<std::mutex> lock(movedMutex);
    moved = MovedFile{source, target, file.st_dev, file.st_ino};
}

bool wasMovedOnto(const std::string& source, const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false;
    std::lock_guard<std::mutex> lock(movedMutex);
    return moved.source == source && moved.target == target && moved.device == info.st_dev &&
           moved.inode == info.st_ino;
}

}  // namespace

std::string makeTempFilePath(const std::string& path, const WallClockMs& clock) {
    return path + "_" + std::to_string(clock ? clock() : realtimeMs()) + ".tmp";
}

void ensureParentDirectories(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = path.substr(0, slash);
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string prefix = at == std::string::npos ? folder : folder.substr(0, at);
        ::mkdir(prefix.c_str(), 0755);
        if (at == std::string::npos) return;
    }
}

std::string makeTempFilePathWithDirs(const std::string& path, const WallClockMs& clock) {
    const std::string first = makeTempFilePath(path, clock);
    ensureParentDirectories(first);
    const std::string stem = first.substr(0, first.size() - 4);  // without ".tmp"
    for (int n = 0; n < kMaxNameAttempts; ++n) {
        const std::string name = n == 0 ? first : stem + "(" + std::to_string(n) + ").tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

void stripFileScheme(std::string& path) {
    if (path.compare(0, sizeof(kFileScheme) - 1, kFileScheme) == 0) path.erase(0, sizeof(kFileScheme) - 1);
}

void removeFileUri(std::string& path) {
    stripFileScheme(path);
    ::unlink(path.c_str());
}

void removeUnusedTempFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(path.c_str());
}

int moveToUniqueTarget(std::string& path, const std::string& target) {
    stripFileScheme(path);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::string to = kutil::file::uniqueFileName(target);
        // RENAME_NOREPLACE: a file that appeared under the chosen name since
        // the look is never overwritten; the next free name is tried instead.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            path = to;
            return 0;
        }
        if (errno != EEXIST) return -errno;
    }
    return -EEXIST;
}

void cutAtLastDot(std::string& text) {
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos) text.erase(dot);
}

void wrapFinishWithRename(FinishCallback& finish, const std::string& target) {
    FinishCallback inner = std::move(finish);
    finish = [inner, target](uint32_t id, knet::gateway::Error e1, knet::gateway::Error e2,
                             const std::string& path) {
        if (e1.code == 0 && !path.empty() && path != target && fileExists(target)) {
            struct stat file {};
            const bool known = ::stat(path.c_str(), &file) == 0;
            // One rename replaces the old file atomically: the target is never
            // lost, whether the move succeeds or not.
            if (::rename(path.c_str(), target.c_str()) != 0) {
                const int code = -errno;
                if (code == -ENOENT && wasMovedOnto(path, target)) {
                    if (inner) inner(id, e1, e2, target);
                    return;
                }
                if (inner) inner(id, knet::gateway::Error(error::kCannotCreateFile), knet::gateway::Error(code), path);
                return;
            }
            if (known) noteMoved(path, target, file);
            if (inner) inner(id, e1, e2, target);
            return;
        }
        if (inner) inner(id, e1, e2, path);
    };
}

}  // namespace kbusiness::transfer
