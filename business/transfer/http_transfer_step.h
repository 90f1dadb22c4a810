#pragma once

#include <cstdint>

namespace kbusiness::transfer {

// One phase of an HTTP stage (set-up retry, redirect, body), run one engine
// pass at a time. Held only by its stage; engine thread only.
class HttpTransferStep {
public:
    static constexpr int64_t kNoTimeoutMs = 2147483647;

    virtual ~HttpTransferStep() = default;
    virtual bool isIdle() { return true; }
    virtual int64_t nextTimeoutMs() { return kNoTimeoutMs; }
    virtual void process() = 0;
    virtual void stop() = 0;

    // One pass, unless the step has reached its end.
    void tick() {
        if (!done_) process();
    }
    bool done() const { return done_; }
    void markDone() { done_ = true; }

private:
    bool done_ = false;
};

}  // namespace kbusiness::transfer
