#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/aio/count_result.h"

struct event;

namespace knet::aio {

class Instance;
class RunnerPool;
class Runner;

// The transport's working state of one endpoint, owned by the transport's
// manager and found by the endpoint's address. It refers back to its
// endpoint only weakly, so callbacks that fire after the user dropped the
// endpoint find nothing to do.
//
// Threads: the fields are read and written under the endpoint's mutex (by
// user calls and by the callbacks on the runner thread); `state` is atomic
// so that it can also be read without it.
class InstanceContext : public std::enable_shared_from_this<InstanceContext> {
public:
    enum State : int32_t {
        kCreated = 0,
        kResolving = 1,
        kConnecting = 2,  // also an adopted, already connected socket
        kHandshaking = 3,
        kListening = 4,
        kReady = 5,
        kFailed = 6,
        kClosed = 7,
    };

    static constexpr int64_t kDefaultReadRetryDelayMs = 10;
    static constexpr int64_t kDefaultMaxRemainMs = 5000;
    static constexpr int32_t kDefaultReadHighWatermark = 67108864;
    // How long stop(true) waits for the runner to take the events off.
    static constexpr int64_t kStopWaitMs = 2000;

    InstanceContext();
    // Frees the timers (finalising free, so never blocking) and closes fd.
    virtual ~InstanceContext();
    InstanceContext(const InstanceContext&) = delete;
    InstanceContext& operator=(const InstanceContext&) = delete;

    // The transport's read primitive used by Instance::readFrom.
    virtual CountResult read(char* buffer, int size) = 0;
    // Takes the context's events off their loop without freeing them. With
    // wait, no callback of them runs any more when this returns (or the wait
    // gave up after kStopWaitMs); without, it never waits.
    virtual void stop(bool wait);

    // The runner that carries the context; null when there is none.
    Runner* runner() const;

    std::atomic<int32_t> state{kCreated};
    std::string runnerName;
    int32_t runnerIndex = -1;
    // Set by the manager that registers the context.
    RunnerPool* pool = nullptr;
    std::string host;
    std::string address;
    int32_t port = -1;
    int32_t family;  // AF_INET or AF_INET6
    int fd = -1;
    event* readRetryTimer = nullptr;
    int32_t lastError = 0;
    int64_t readRetryDelay = kDefaultReadRetryDelayMs;
    int64_t maxRemainTime = kDefaultMaxRemainMs;
    int64_t remainSince = 0;
    int32_t readHighWatermark = kDefaultReadHighWatermark;
    bool readRetrying = false;
    event* keepAliveSendTimer = nullptr;
    event* keepAliveRecvTimer = nullptr;
    std::weak_ptr<Instance> instance;
    std::function<void()> sendKeepAliveFunc;

protected:
    // Runs on the runner thread (or, without one, here): takes the events
    // off without waiting. Transports add their own.
    virtual void removeEvents();
};

}  // namespace knet::aio
