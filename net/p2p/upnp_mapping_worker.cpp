#include "net/p2p/upnp_mapping_worker.h"

#include "util/threads/thread_name.h"

namespace knet::p2p {

bool UpnpMappingWorker::post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return false;
    tasks.push_back(std::move(task));
    if (!thread.joinable()) thread = std::thread([this] { run(); });
    wake.notify_one();
    return true;
}

void UpnpMappingWorker::stop() {
    std::thread leaving;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        tasks.clear();
        leaving = std::move(thread);
        wake.notify_one();
    }
    if (leaving.joinable()) leaving.join();
}

void UpnpMappingWorker::run() {
    kutil::threads::setThreadName("upnpMapping");
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !tasks.empty(); });
        if (stopping) return;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        guard.unlock();
        task();
        guard.lock();
    }
}

}  // namespace knet::p2p
