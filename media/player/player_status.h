#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "media/common/frame.h"
#include "media/player/media_info.h"
#include "media/player/media_id.h"

namespace kmedia::player {

// The key of a program in a player's status cache.
struct ProgramSlot {
    int32_t programID = -1;
    int64_t pRenderHandle = 0;
    bool operator==(const ProgramSlot& o) const { return programID == o.programID && pRenderHandle == o.pRenderHandle; }
};

// FNV-1a (64 bits) over the id's bytes XOR that over the handle's bytes shifted left by one.
struct ProgramSlotHash {
    template <typename T>
    static uint64_t fnv1a(T value) {
        uint64_t h = 14695981039346656037ull;
        const auto v = static_cast<uint64_t>(value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 1099511628211ull;
        }
        return h;
    }
    size_t operator()(const ProgramSlot& s) const {
        return static_cast<size_t>(fnv1a(static_cast<uint32_t>(s.programID)) ^
                                   (fnv1a(static_cast<uint64_t>(s.pRenderHandle)) << 1));
    }
};

// The last reports about one program (stream drawn into one window).
struct ProgramStatus {
    int32_t renderResult = -1;
    int64_t recordProgress = 0;
    float volume = 1.0f;
    float encodeVolume = 0.0f;
    int32_t status = 0;  // 0 stopped, 1 started, 2 playing, 3 paused, 4 paused by the source
    int32_t reason = 0;
    bool recording = false;
    int32_t recordError = 0;
    std::string recordPath;
    uint8_t snapshotStatus = 0;
    int32_t snapshotError = 0;
    int32_t snapshotKind = 0;
    std::string snapshotPath;
    uint8_t captureStatus = 0;
    int32_t captureError = 0;
    std::shared_ptr<kmedia::Frame> capturedFrame;
    AudioFormat audioFormat;
};

using ProgramStatusMap = std::unordered_map<ProgramSlot, ProgramStatus, ProgramSlotHash>;

// The last reports about one media instance (one data id).
struct MediaStatus {
    int32_t status = 0;  // 0 finished or stopped, 1 started, 2 playing, 3 paused
    int32_t reason = 0;
    int32_t sourceState = 0;
    int64_t playTime = 0;
    int64_t playTimeValue = 0;
    int64_t receivedBytes = 0;
    int64_t receivedBytesDelta = 0;
    double receiveRate = 0.0;
    bool sequenceActive = false;
    int32_t sequenceError = 0;
    int32_t sequenceCount = 0;
    std::string sequenceLastPath;
    ProgramStatusMap programs;

    MediaStatus() {
        programs.rehash(8);
        programs.max_load_factor(1.0f);
    }
};

// What getAllStatus gives: the instance's figures and one whole program.
struct AllStatus {
    int32_t status = 0;
    int32_t reason = 0;
    int32_t sourceState = 0;
    int64_t playTime = -1;
    int64_t playTimeValue = -1;
    int64_t receivedBytesDelta = 0;
    ProgramStatus program;
};

struct SequenceStatus {
    bool active = false;
    int32_t error = 0;
    int32_t count = 0;
    std::string lastPath;
};

}  // namespace kmedia::player
