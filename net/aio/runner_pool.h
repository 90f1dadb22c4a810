#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/aio/monotonic_clock.h"
#include "net/aio/runner.h"
#include "net/aio/runner_options.h"

namespace knet::aio {

// Owner of every runner, in named groups. An endpoint is placed first-fit on
// a runner of the group its creator names; a group grows by one runner when
// all of its runners are full; a runner idle for more than kIdleStopMs is
// stopped at a later placement and may be started again.
//
// Threads: every operation may be called from any thread. Lock order: pool
// mutex, then a runner's own mutex.
class RunnerPool {
public:
    static constexpr int64_t kIdleStopMs = 12000;
    static constexpr const char* kDefaultDnsServer1 = "8.8.8.8";
    static constexpr const char* kDefaultDnsServer2 = "114.114.114.114";

    // What a test may read of one runner.
    struct RunnerStatus {
        std::string name;
        int64_t instanceCount = 0;
        int32_t state = Runner::kStopped;
        int64_t idleSince = 0;
    };

    // A pool reading time from `clock` (the monotonic clock when empty).
    // Brings up the event library's thread support on first construction.
    explicit RunnerPool(MonotonicClock clock = {});
    virtual ~RunnerPool();
    RunnerPool(const RunnerPool&) = delete;
    RunnerPool& operator=(const RunnerPool&) = delete;

    // The process's pool, built on first use and destroyed at exit, after
    // every transport manager (the first manager to go ends the runner
    // threads: stopThreads).
    static RunnerPool& instance();

    // Ends every runner's thread and takes no placement from then on: all
    // runners are asked at once, each is waited for until its own stop
    // deadline, counted from this call, and one stuck in a callback is left
    // to end by itself. The waits hold no lock of the pool, so a callback
    // that finishes meanwhile may still ask the pool. The bases stay until
    // the pool goes, so that what still holds events on them (the managers'
    // contexts, queued tasks) frees them first. Harmless twice.
    void stopThreads();

    // Index of the runner of group `options.name` that takes one more
    // endpoint, starting or creating runners as needed; the runner is
    // running when this returns. error::kNotSupported (negative) when the
    // chosen runner could not be started, or the threads were ended
    // (stopThreads): then nothing was placed.
    int64_t assignRunner(const RunnerOptions& options);
    // The runner at `index` of `group`, or null. Runners live as long as the
    // pool, so the pointer stays valid.
    Runner* getRunner(const std::string& group, int64_t index);
    // One endpoint fewer on that runner; nothing for an unknown runner.
    void releaseRunner(const std::string& group, int64_t index);

    // Stores the two resolver addresses after checking that each is a dotted
    // IPv4 address with a first octet of 1..255; refused ones fall back to
    // the defaults.
    void setDnsServers(const std::string& ip1, const std::string& ip2);
    std::pair<std::string, std::string> dnsServers();

    void pauseGroup(const std::string& group);
    void resumeGroup(const std::string& group);

    std::optional<RunnerStatus> status(const std::string& group, int64_t index);
    size_t runnerCount(const std::string& group);

private:
    RunnerPool(MonotonicClock clock, bool ownsLibrary);

    const MonotonicClock clock_;
    // Whether the destructor releases the event library's global state; only
    // the process's own pool does, at exit.
    const bool ownsLibrary_;

    // Guards groups_, the runners' counters and states, the DNS servers and
    // threadsEnded_.
    std::mutex mutex_;
    // Set by stopThreads and the destructor: no runner starts again.
    bool threadsEnded_ = false;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Runner>>> groups_;
    std::string dnsServer1_;
    std::string dnsServer2_;
};

}  // namespace knet::aio
