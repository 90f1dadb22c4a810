#pragma once

#include <cstdint>
#include <memory>

#include "media/common/frame_queue.h"
#include "media/player/decode.h"
#include "media/player/media_info.h"
#include "media/player/output_cache.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"

namespace kmedia::player {

// The last figures read from a program's render.
struct RenderStatistics {
    int64_t videoPts = -1;
    int64_t audioPts = -1;
    int32_t videoTimeBase = 1;
    int32_t audioTimeBase = 1;
    int64_t audioBacklogMs = 0;
};

// One decode and render chain of a media instance: one program of its
// source's media, with its own render window. Owned by its instance; the
// queues and pools are shared with the stages that run on other threads.
//
// Threads: the engine's driving thread.
class MediaProgram {
public:
    static constexpr int32_t kLiveVideoPoolBytes = 1048576;
    static constexpr int32_t kPlaybackVideoPoolBytes = 4096000;
    static constexpr int32_t kAudioPoolBytes = 262144;
    // Regions the video pool may grow to, its first one included: a group of
    // very large pictures, held by the group cache, the recording and the
    // decoder at once, gets up to eight times the first size (32 MB in
    // playback, 8 MB live) rather than losing pictures.
    static constexpr int kVideoPoolRegions = 8;
    static constexpr int kEsQueueFrames = 128;
    static constexpr int32_t kAudioFrameQueueSlots = 10;

    MediaProgram(int32_t programId, bool isLive, int32_t videoQueueSize, int64_t renderHandle,
                 bool esQueueLocking);
    ~MediaProgram();
    MediaProgram(const MediaProgram&) = delete;
    MediaProgram& operator=(const MediaProgram&) = delete;

    // The program's ES queue of a kind (0 video, 1 audio), made with its
    // pool on first use; empty when the program has no such stream.
    std::shared_ptr<kutil::container::ESBufferQueue> esQueue(int32_t kind);
    // One of the four frame queues; empty when there is no such stream.
    std::shared_ptr<kmedia::FrameQueue> frameQueue(bool audio, bool renderSide);

    bool isLive;
    int32_t flags = 0;  // kStageDecode and kStageRender of this program
    int32_t videoQueueSize;  // capacity of the decoded-video queue
    int32_t programId;
    int64_t renderHandle;
    int32_t state = 0;  // 1 waits for its first frame, 2 plays, 3 paused, 4 paused by the source
    bool ready = false;  // the buffers hold enough to start
    bool renderDrainSent = false;
    int64_t framesShown = 0;  // frames its video render showed
    // Where the frames waiting for the render begin, per kind (0 video, 1
    // audio), in the stream's clock: the first time the decoder put out
    // since the start or the last flush, then the render's last told
    // position; -1 none yet.
    int64_t firstDecodedPts[2] = {-1, -1};  // the render was told to play out and stop
    int32_t audioBufferState = 1;
    int32_t audioBufferedMs = 0;
    int32_t videoBufferState = 1;
    int32_t videoBufferedMs = 0;
    float volume = 1.0f;
    MediaInfo mediaInfo;
    std::shared_ptr<kutil::container::ESBufferQueue> videoEsQueue;
    std::shared_ptr<kutil::RefCountMemPool> videoPool;
    std::shared_ptr<kutil::container::ESBufferQueue> audioEsQueue;
    std::shared_ptr<kutil::RefCountMemPool> audioPool;
    bool esQueueLocking;
    std::unique_ptr<Decode> decodeStage;
    std::shared_ptr<kmedia::FrameQueue> videoFrameQueue;
    std::shared_ptr<kmedia::FrameQueue> audioFrameQueue;
    std::shared_ptr<kmedia::FrameQueue> videoRenderQueue;
    std::shared_ptr<kmedia::FrameQueue> audioRenderQueue;
    std::unique_ptr<OutputCache> outputCache;
    RenderStatistics renderStats;
};

}  // namespace kmedia::player
