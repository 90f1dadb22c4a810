/*
 * Adds received bytes to atomic counters and, in the metered mode, turns the state to
 * kLimitReached once the limit is passed.
 */
#include "business/media/traffic_meter.h"

namespace kbusiness::media {

TrafficMeter& TrafficMeter::instance() {
    static TrafficMeter meter;
    return meter;
}

bool TrafficMeter::isPaused() const {
    const int32_t state = state_.load();
    return state == kPausedElsewhere || state == kPaused;
}

void TrafficMeter::add(int64_t bytes) {
    if (bytes <= 0) return;
    totalBytes_.fetch_add(bytes);
    if (mode_.load() != kModeMetered) return;
    // fetch_add returns the old count, so bytes is added again.
    const int64_t metered = meteredBytes_.fetch_add(bytes) + bytes;
    if (metered <= limitBytes()) return;
    int32_t expected = kCounting;
    state_.compare_exchange_strong(expected, kLimitReached);
}

}  // namespace kbusiness::media
