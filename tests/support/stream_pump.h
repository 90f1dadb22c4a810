#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/container/system_buffer.h"

namespace halvo::test {

// Joins a TCP connection on 127.0.0.1 to a pair of rings the way a network
// runner does: its own thread writes what arrives into `in` and sends what
// appears in `out`, taking each ring's mutex for every touch. A test's
// consumer thread parses `in` under the same mutexes.
//
// Threads: start/stop/wake/waitForData/head from the test thread; the pump
// thread owns the socket.
class StreamPump {
public:
    StreamPump(std::shared_ptr<kutil::container::SystemBuffer> in, std::mutex* inGuard,
               std::shared_ptr<kutil::container::SystemBuffer> out, std::mutex* outGuard);
    ~StreamPump();
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;

    // Connects to 127.0.0.1:port and writes `request` first. With
    // `splitHead`, the reply's head up to its empty line is kept aside
    // (head()) and only what follows goes into `in`.
    bool start(int port, const std::string& request, bool splitHead);
    void stop();
    // The out ring has new bytes.
    void wake();
    // Waits until bytes arrived after `generation` (updated), or the peer
    // closed; false when neither happened before the deadline.
    bool waitForData(uint64_t& generation, int timeoutMs);
    bool closed();
    // The reply head, once it has arrived (waits up to the deadline).
    std::string head(int timeoutMs = 20000);
    int64_t received();

private:
    void run();
    bool sendPending();

    std::shared_ptr<kutil::container::SystemBuffer> in_, out_;
    std::mutex* inGuard_;
    std::mutex* outGuard_;
    int fd_ = -1;
    int wakeFd_ = -1;
    bool splitHead_ = false;
    std::thread thread_;

    std::mutex stateMutex_;
    std::condition_variable changed_;
    // Guarded by stateMutex_.
    uint64_t generation_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    bool headDone_ = false;
    std::string head_;
    int64_t received_ = 0;
};

}  // namespace halvo::test
