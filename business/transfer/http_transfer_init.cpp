/*
 * Runs a failing set-up again at fixed intervals, driven by the stage's ticks, and reports once
 * when the attempts are used up.
 */
#include "business/transfer/http_transfer_init.h"

namespace kbusiness::transfer {

HttpTransferInit::HttpTransferInit(std::function<bool()> setUp, std::function<void()> onExhausted,
                                   knet::aio::MonotonicClock clock)
    : setUp_(std::move(setUp)), onExhausted_(std::move(onExhausted)), clock_(std::move(clock)) {
    // startSetUp has just tried once, so the first retry waits a full interval.
    lastAttemptMs_ = nowMs();
}

int64_t HttpTransferInit::nowMs() const { return clock_ ? clock_() : knet::aio::monotonicMs(); }

void HttpTransferInit::process() {
    const int64_t now = nowMs();
    if (now - lastAttemptMs_ < kRetryIntervalMs) return;
    if (setUp_ && setUp_()) {
        markDone();
        return;
    }
    // A step made at 0 ms that fails at 500, 1000, 1500 and 2000 waits on; the fifth failure, at
    // 2500, ends it.
    ++attempts_;
    if (attempts_ < kMaxRetries) {
        lastAttemptMs_ = now;
        return;
    }
    markDone();
    if (onExhausted_) onExhausted_();
}

int64_t HttpTransferInit::nextTimeoutMs() {
    if (done()) return kNoTimeoutMs;
    return kRetryIntervalMs - (nowMs() - lastAttemptMs_);
}

}  // namespace kbusiness::transfer
