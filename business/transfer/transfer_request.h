#pragma once

#include <atomic>
#include <string>

namespace kbusiness::transfer {

// Base of every request handed to the transfer engine.
//
// Threads: built by the requester, then read on the engine thread. `skip`
// is set on the engine thread before the request's stage is stopped and may
// be read by the threads a stage's delegate runs on, hence atomic.
class TransferRequest {
public:
    virtual ~TransferRequest() = default;
    // The identity of the job: two requests with one key are one job.
    virtual std::string key() const = 0;
    // The concurrency group; every request of a kind shares the empty one.
    virtual std::string groupKey() const { return std::string(); }
    std::atomic<bool> skip{false};
};

}  // namespace kbusiness::transfer
