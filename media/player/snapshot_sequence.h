#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "media/player/snapshot_task.h"

namespace kmedia::player {

// Parameters of a snapshot sequence (message 34).
struct SnapshotSequenceParams {
    int32_t mode = 0;         // 0 one image every `interval` ms; 1 every `interval`-th frame
    int32_t imageFormat = 0;  // as SnapshotRequest::imageFormat
    std::string prefix = "Image";
    int32_t naming = 0;  // 0 microseconds since 1970, 1 a process-wide number, else local date and time
    int32_t value44 = 2;
    int32_t interval = 0;
    int32_t limit = -1;     // mode 0: run time in ms; mode 1: images; 0 or less: no limit
    std::string directory;  // put in front of every name as it is (ends with its separator)
};

// A running sequence of one media instance: its parameters, progress and
// the images still being written.
//
// Threads: the engine thread.
class SnapshotSequence {
public:
    explicit SnapshotSequence(const SnapshotSequenceParams& params, int64_t nowMs);
    // The images still in flight are cancelled and lose their callbacks, so
    // none of them reports once the sequence is gone.
    ~SnapshotSequence();
    SnapshotSequence(const SnapshotSequence&) = delete;
    SnapshotSequence& operator=(const SnapshotSequence&) = delete;

    // Image-count mode with a positive limit reached, or timer mode past its
    // end time.
    bool isFinished(int64_t nowMs) const;
    // Raw images, and BMP or TIFF of grey or raw sample frames, are taken
    // from the decoder side; everything else from the render side.
    bool usesDecodedFrame() const;
    // directory + prefix + "_" + suffix + extension (see naming).
    std::string nextFileName() const;

    SnapshotSequenceParams params;
    int64_t endTime = -1;  // monotonic ms; -1 none
    int32_t frameCounter = 0;
    int32_t imageCount = 0;
    int32_t lastFrameFormat = -1;
    std::unordered_map<uint32_t, std::shared_ptr<SnapshotTask>> tasks;  // in flight, by task id
};

// ".jpg", ".raw", ".bmp", ".png", ".tiff" for image formats 0 to 4; "" else.
const char* snapshotExtension(int32_t imageFormat);

}  // namespace kmedia::player
