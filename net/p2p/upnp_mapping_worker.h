#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace knet::p2p {

// Runs the STUN attempts' UPnP mapping requests one after the other on a
// thread of its own, named "upnpMapping". The P2P context owns it and stops
// it before its port mapper goes, so no request outlives the mapper; a
// request that hangs in the router delays the stop by at most the UPnP
// client's own time-out.
class UpnpMappingWorker {
public:
    UpnpMappingWorker() = default;
    ~UpnpMappingWorker() { stop(); }
    UpnpMappingWorker(const UpnpMappingWorker&) = delete;
    UpnpMappingWorker& operator=(const UpnpMappingWorker&) = delete;

    // Queues `task`; the thread starts with the first one. False after stop.
    bool post(std::function<void()> task);
    // Drops the tasks not yet started and joins the thread. Any thread but
    // the worker's own.
    void stop();

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;  // guarded by lock
    bool stopping = false;                    // guarded by lock
    std::thread thread;                       // guarded by lock; joined outside it
};

}  // namespace knet::p2p
