#pragma once

#include <cstdint>

#include "util/container/es_buffer_queue.h"

namespace kmedia::mux {

// Which of an audio (stream 0) and a video (stream 1) queue a writer of
// interleaved files or packets takes its next frame from: configuration
// and marker frames first; nothing before the first video key frame, which
// starts the output; audio older than that frame dropped; then the earlier
// front by time over its queue's clock rate.
struct StreamChoice {
    enum Result : int {
        kAudio = 0,
        kVideo = 1,
        kNoData = -1,   // nothing to take yet
        kDropped = -2,  // a front frame was removed; choose again
    };
    // Stream modes.
    static constexpr int32_t kAudioOnly = 1;
    static constexpr int32_t kVideoOnly = 2;

    bool started = false;       // the first video key frame was chosen
    int64_t firstVideoPts = 0;  // in the video queue's clock units

    // Either queue may be null. Drops only what the rule drops.
    int choose(int32_t mode, kutil::container::ESBufferQueue* audio, kutil::container::ESBufferQueue* video);
    // The stream a mode leaves out is emptied: every complete video frame in
    // audio-only mode, every audio frame in video-only mode.
    static void dropUnused(int32_t mode, kutil::container::ESBufferQueue* audio,
                           kutil::container::ESBufferQueue* video);
};

}  // namespace kmedia::mux
