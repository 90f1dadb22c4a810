#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kbusiness::media {

// The status snapshot of one render target, read by the pages after each
// status bit. Defaults are what an item without a media instance reports.
struct PlayerAllStatus {
    uint32_t statusBits = 0;
    int32_t playerStatus = 0;  // 6 stopped, 1 started, 2 playing, 3 the engine's 3
    int32_t state = 0;         // 1 starting, 2 playing, 3, 4 ended, 5 failed, 6 stopped
    int32_t errorCode = -1;    // a key of the play error table
    int32_t finishReason = 0;  // the program's raw finish reason
    uint8_t snapshotStatus = 0;
    std::string snapshotPath;
    int32_t snapshotError = 0;
    int32_t snapshotKind = 0;
    uint8_t recordStatus = 0;
    std::string recordPath;
    int32_t recordError = 0;
    int32_t streamType = -1;
    int64_t playTime = -1;     // ms
    int64_t programTime = 0;
    int32_t volume = 0;        // ten times the render's volume
    int32_t audioValue = 0;
    int32_t programValue = -1;
    int32_t loadProgress = 0;  // percent
    int32_t lensMask = -1;
    int32_t displayValue = 0;
    int32_t connectKind = 0;
    std::array<uint8_t, 4> reserved{};
    std::array<uint8_t, 32> detectionRegion{};
    int32_t motorStatus = 1;
};

// The short snapshot of the talk instance.
struct TalkStatus {
    uint32_t statusBits = 0;
    int32_t audioValue = 0;
    int32_t state = 0;
    int32_t errorCode = -1;
    int32_t finishReason = 0;
};

}  // namespace kbusiness::media
