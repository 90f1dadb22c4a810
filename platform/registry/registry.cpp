#include "platform/registry/registry.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex gMutex;
// Guarded by gMutex.
std::string gUserRoot;
std::string gMachineRoot;
// Numbers each write's temporary file: threads of one process that write
// the same value at once must not share one, or their bytes mix in it.
std::atomic<uint64_t> gWriteNumber{0};

constexpr const char* kDwordTag = "dword:";
constexpr const char* kStringTag = "sz:";

bool plainComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// "A\\B\\C" -> "A/B/C"; false for anything that could leave the root.
bool keyFolder(RegistryHive hive, const std::string& subKey, std::string* folder) {
    std::string path = registryRoot(hive);
    size_t start = 0;
    for (;;) {
        size_t end = subKey.find('\\', start);
        std::string part = subKey.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!plainComponent(part)) return false;
        path += "/" + part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    *folder = path;
    return true;
}

bool valuePath(RegistryHive hive, const std::string& subKey, const std::string& name, std::string* path) {
    std::string folder;
    // The unnamed default value is kept as "@".
    const std::string file = name.empty() ? "@" : name;
    if (!keyFolder(hive, subKey, &folder) || !plainComponent(file) || file[0] == '.') return false;
    *path = folder + "/" + file;
    return true;
}

bool readTagged(const std::string& path, const char* tag, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string prefix = tag;
    if (all.compare(0, prefix.size(), prefix) != 0) return false;
    *out = all.substr(prefix.size());
    return true;
}

bool writeTagged(RegistryHive hive, const std::string& subKey, const std::string& name,
                 const std::string& content) {
    std::string path;
    if (!valuePath(hive, subKey, name, &path)) return false;
    for (size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] == '/' && mkdir(path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    const std::string temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++gWriteNumber);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

void setRegistryRoot(RegistryHive hive, const std::string& folder) {
    std::lock_guard<std::mutex> lock(gMutex);
    (hive == RegistryHive::CurrentUser ? gUserRoot : gMachineRoot) = folder;
}

std::string registryRoot(RegistryHive hive) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (hive == RegistryHive::CurrentUser) {
        return gUserRoot.empty() ? configHome() + "/Quorvex/HalvoClient/registry" : gUserRoot;
    }
    return gMachineRoot.empty() ? "/etc/xdg/Quorvex/HalvoClient/registry" : gMachineRoot;
}

bool readRegistryDword(RegistryHive hive, const std::string& subKey, const std::string& name, uint32_t* value) {
    std::string path, text;
    if (!valuePath(hive, subKey, name, &path) || !readTagged(path, kDwordTag, &text)) return false;
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool readRegistryString(RegistryHive hive, const std::string& subKey, const std::string& name,
                        std::string* value) {
    std::string path, text;
    if (!valuePath(hive, subKey, name, &path) || !readTagged(path, kStringTag, &text) || text.empty()) {
        return false;
    }
    *value = text;
    return true;
}

bool writeRegistryDword(RegistryHive hive, const std::string& subKey, const std::string& name, uint32_t value) {
    return writeTagged(hive, subKey, name, kDwordTag + std::to_string(value));
}

bool writeRegistryString(RegistryHive hive, const std::string& subKey, const std::string& name,
                         const std::string& value) {
    return writeTagged(hive, subKey, name, kStringTag + value);
}

bool deleteRegistryValue(RegistryHive hive, const std::string& subKey, const std::string& name) {
    std::string path;
    return valuePath(hive, subKey, name, &path) && unlink(path.c_str()) == 0;
}

}  // namespace platform
