#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kbusiness::media {

// The turns of this process's connections to one windowConfig.db. The
// preview and the playback page each hold a connection to the same file;
// SQLite's own lock lets a waiting connection only poll, so a page that
// saves again and again could keep the other out past any time-out. Turns
// are handed out first come, first served, so each waits for at most the
// statements queued before it. Other processes still meet SQLite's lock.
//
// Threads: any.
class WindowConfigFileLock {
public:
    // The one lock of the file at `path` while any store holds it.
    static std::shared_ptr<WindowConfigFileLock> forPath(const std::string& path);

    // Holds a turn for its lifetime.
    class Turn {
    public:
        explicit Turn(WindowConfigFileLock& lock);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        WindowConfigFileLock& lock_;
    };

private:
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    // Guarded by mutex_: the next ticket to hand out and the one being served.
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
};

}  // namespace kbusiness::media
