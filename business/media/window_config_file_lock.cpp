#include "business/media/window_config_file_lock.h"

#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>

namespace kbusiness::media {

namespace {

// The same file under another spelling of its path gets the same lock.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

std::shared_ptr<WindowConfigFileLock> WindowConfigFileLock::forPath(const std::string& path) {
    static std::mutex registryMutex;
    // Guarded by registryMutex; an entry lives while a store holds its lock.
    static std::map<std::string, std::weak_ptr<WindowConfigFileLock>> registry;

    const std::string key = canonical(path);
    std::lock_guard<std::mutex> hold(registryMutex);
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    std::weak_ptr<WindowConfigFileLock>& entry = registry[key];
    std::shared_ptr<WindowConfigFileLock> lock = entry.lock();
    if (!lock) {
        lock = std::make_shared<WindowConfigFileLock>();
        entry = lock;
    }
    return lock;
}

WindowConfigFileLock::Turn::Turn(WindowConfigFileLock& lock) : lock_(lock) {
    std::unique_lock<std::mutex> hold(lock_.mutex_);
    const uint64_t ticket = lock_.nextTicket_++;
    lock_.turnChanged_.wait(hold, [&] { return lock_.serving_ == ticket; });
}

WindowConfigFileLock::Turn::~Turn() {
    {
        std::lock_guard<std::mutex> hold(lock_.mutex_);
        ++lock_.serving_;
    }
    lock_.turnChanged_.notify_all();
}

}  // namespace kbusiness::media
