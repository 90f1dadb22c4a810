#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/common/frame.h"

namespace kmedia::player {

struct StatusReport {
    int32_t status = 0;
    int32_t reason = 0;
};

struct RecordReport {
    bool recording = false;
    int32_t error = 0;
    std::string path;
};

struct SnapshotStatus {
    uint8_t status = 0;  // 1 under way, 0 the final report
    int32_t error = 0;   // 0 or a media error code
    int32_t kind = 0;    // the request's snapshot type
    std::string path;
};

struct CaptureStatus {
    uint8_t status = 0;  // 1 under way, 0 final
    int32_t error = 0;
    std::shared_ptr<kmedia::Frame> frame;  // the caller's target frame
};

struct SequenceReport {
    bool active = false;
    int32_t error = 0;
    std::string path;
};

// The event codes a player hands to its owner's status callback (the
// player's StatusType). 14 is not produced.
enum PlayerStatusType : int32_t {
    kMediaStatus = 1,
    kProgramStatus = 2,
    kRecordStatus = 3,
    kSnapshotStatus = 4,
    kPlayTime = 5,
    kRecordProgress = 6,
    kVolume = 7,
    kCaptureResult = 8,
    kRenderResult = 9,
    kSourceState = 10,
    kTraffic = 11,
    kRecordFile = 12,
    kProgramNotice = 13,
    kSnapshotSequence = 15,
};

}  // namespace kmedia::player
