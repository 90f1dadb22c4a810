#include "platform/processes/processes.h"

#include <dirent.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string executableOf(const std::string& pid) {
    char target[4096];
    ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    std::string path;
    if (n > 0) {
        path.assign(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
    } else {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, path);
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Calls `visit` with the pid and owner of every process until it returns false.
void eachProcess(const std::function<bool(pid_t, uid_t, const std::string&)>& visit) {
    DIR* dir = opendir("/proc");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        if (stat(("/proc/" + name).c_str(), &info) != 0) continue;
        if (!visit(static_cast<pid_t>(std::stol(name)), info.st_uid, name)) break;
    }
    closedir(dir);
}

}  // namespace

bool isProcessRunning(const std::string& executableName) {
    bool found = false;
    eachProcess([&](pid_t, uid_t, const std::string& pid) {
        found = executableOf(pid) == executableName;
        return !found;
    });
    return found;
}

int killProcessesByName(const std::string& executableName) {
    const pid_t self = getpid();
    const uid_t user = getuid();
    int killed = 0;
    eachProcess([&](pid_t pid, uid_t owner, const std::string& text) {
        if (pid != self && owner == user && executableOf(text) == executableName && kill(pid, SIGKILL) == 0) {
            ++killed;
        }
        return true;
    });
    return killed;
}

}  // namespace platform
