#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "business/media/kernel_data_collector.h"
#include "business/media/log_data_collect.h"

namespace kbusiness::media {

// One render target bound to a media instance.
struct RenderBinding {
    int32_t channelID = -1;
    bool muted = false;
    float savedVolume = 0.0f;  // the volume before muting
    int64_t windowHandle = 0;
};

// The business record of one media instance (one engine data id) of a
// business player: its device, its render bindings, the status words per
// render handle and the values that the engine events and the variants
// leave for the status snapshot.
//
// Threads: bindings, and the device and isLocal that the one talk instance
// takes anew with each talk, under bindingsLock (shared to read, exclusive to
// change); statusWords and the snapshot values under the owning player's
// status mutex; the collectors are made under the player's instance-map
// mutex and lock themselves.
struct DeviceMediaInstance {
    std::string deviceID;
    bool isLocal = false;

    mutable std::shared_mutex bindingsLock;
    std::unordered_map<int64_t, RenderBinding> bindings;

    std::unordered_map<int64_t, uint32_t> statusWords;

    int32_t lensMask = -1;
    int32_t displayValue = 0;
    std::array<uint8_t, 32> detectionRegion{};
    int32_t motorStatus = 1;
    int32_t connectKind = 0;
    int32_t finishReason = 0;  // of the last Stop
    int32_t streamType = -1;

    std::shared_ptr<KernelDataCollector> kernelCollector;
    std::shared_ptr<LogDataCollect> logCollector;

    // True when the handle is bound (takes the shared lock).
    bool hasBinding(int64_t renderHandle) const {
        std::shared_lock<std::shared_mutex> lock(bindingsLock);
        return bindings.count(renderHandle) != 0;
    }
};

}  // namespace kbusiness::media
