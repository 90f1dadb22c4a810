/*
 * Finds threads by reading each task's comm file under /proc/self/task.
 */
#include "tests/support/thread_names.h"

#include <dirent.h>

#include <fstream>

namespace halvo::test {

std::set<std::string> threadIdsNamed(const std::string& name, bool* readable) {
    std::set<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    if (readable) *readable = dir != nullptr;
    if (!dir) return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        // A thread that ends during the scan leaves the line empty, so it matches no real name.
        std::getline(comm, line);
        // Linux keeps at most 15 characters of a thread name, so a longer `name` finds nothing.
        if (line == name) ids.insert(entry->d_name);
    }
    closedir(dir);
    return ids;
}

int threadsNamed(const std::string& name) {
    bool readable = false;
    const std::set<std::string> ids = threadIdsNamed(name, &readable);
    return readable ? static_cast<int>(ids.size()) : -1;
}

}  // namespace halvo::test
