#pragma once

#include <cstdint>
#include <functional>

#include "business/transfer/http_transfer_step.h"
#include "net/aio/monotonic_clock.h"

namespace kbusiness::transfer {

// Retries the server set-up of a new connection every kRetryIntervalMs, at
// most kMaxRetries times; when the last one fails too, `onExhausted` runs
// once (the stage finishes there).
class HttpTransferInit : public HttpTransferStep {
public:
    static constexpr int64_t kRetryIntervalMs = 500;
    static constexpr int32_t kMaxRetries = 5;

    // `clock` gives monotonic milliseconds (knet::aio::monotonicMs when empty).
    HttpTransferInit(std::function<bool()> setUp, std::function<void()> onExhausted,
                     knet::aio::MonotonicClock clock = {});

    void process() override;
    void stop() override {}
    int64_t nextTimeoutMs() override;
    int32_t attempts() const { return attempts_; }

private:
    int64_t nowMs() const;

    std::function<bool()> setUp_;
    std::function<void()> onExhausted_;
    knet::aio::MonotonicClock clock_;
    int32_t attempts_ = 0;
    int64_t lastAttemptMs_ = 0;
};

}  // namespace kbusiness::transfer
