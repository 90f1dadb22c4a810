/*
 * Hands out one process-wide pool, made on first use by double-checked locking, so that later
 * calls cost one atomic load.
 */
#include "media/player/media_thread_pool.h"

#include <atomic>
#include <mutex>

#include "util/threads/processor_count.h"

namespace kmedia::player {

namespace {
std::atomic<kutil::threads::ThreadPool*> gPool{nullptr};
std::mutex gPoolMutex;
}  // namespace

std::unique_ptr<kutil::threads::ThreadPool> createMediaThreadPool(int processorCount) {
    // A count of 0 or less still gives one worker.
    return std::make_unique<kutil::threads::ThreadPool>(processorCount < 1 ? 1 : processorCount,
                                                        kMediaPoolQueueLimit);
}

kutil::threads::ThreadPool* mediaThreadPool() {
    kutil::threads::ThreadPool* pool = gPool.load(std::memory_order_acquire);
    if (pool) return pool;
    std::lock_guard<std::mutex> lock(gPoolMutex);
    // Another thread may have made the pool while this one waited; the mutex already orders this
    // read, so relaxed is enough.
    pool = gPool.load(std::memory_order_relaxed);
    if (!pool) {
        // Never destroyed: tasks may still be queued when the process ends.
        pool = createMediaThreadPool(kutil::threads::processorCount()).release();
        gPool.store(pool, std::memory_order_release);
    }
    return pool;
}

}  // namespace kmedia::player
