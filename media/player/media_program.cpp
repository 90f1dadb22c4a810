#include "media/player/media_program.h"

namespace kmedia::player {

MediaProgram::MediaProgram(int32_t id, bool live, int32_t queueSize, int64_t handle, bool locking)
    : isLive(live), videoQueueSize(queueSize), programId(id), renderHandle(handle), esQueueLocking(locking) {}

// The stages go before the queues and pools they use.
MediaProgram::~MediaProgram() {
    decodeStage.reset();
    outputCache.reset();
}

std::shared_ptr<kutil::container::ESBufferQueue> MediaProgram::esQueue(int32_t kind) {
    const bool video = kind == 0;
    const int32_t codec = video ? mediaInfo.videoCodec : mediaInfo.audioCodec;
    auto& queue = video ? videoEsQueue : audioEsQueue;
    if (codec == codec::kNone || (video && codec == codec::kRawVideo)) {
        // No such stream: the queue object stays, empty.
        if (queue) queue->clear();
        return nullptr;
    }
    if (!queue) {
        auto& pool = video ? videoPool : audioPool;
        const int32_t bytes = !video ? kAudioPoolBytes : isLive ? kLiveVideoPoolBytes : kPlaybackVideoPoolBytes;
        if (!pool) {
            pool = std::make_shared<kutil::RefCountMemPool>(static_cast<uint32_t>(bytes), true);
            if (video) pool->setSlabLimit(kVideoPoolRegions);
        }
        queue = std::make_shared<kutil::container::ESBufferQueue>(kEsQueueFrames, pool, esQueueLocking);
        queue->setGrowth(1, bytes);
        // The group cache, the recording and the decoder hold blocks of the
        // video pool while the demultiplexer writes: it grows by slabs, which
        // move nothing.
        if (video) queue->setGrowBySlabs(true);
    }
    return queue;
}

std::shared_ptr<kmedia::FrameQueue> MediaProgram::frameQueue(bool audio, bool renderSide) {
    if ((audio ? mediaInfo.audioCodec : mediaInfo.videoCodec) == codec::kNone) return nullptr;
    auto& decoderSide = audio ? audioFrameQueue : videoFrameQueue;
    auto& render = audio ? audioRenderQueue : videoRenderQueue;
    if (!decoderSide) decoderSide = std::make_shared<kmedia::FrameQueue>(audio ? kAudioFrameQueueSlots : videoQueueSize);
    if (!render) render = decoderSide;
    return renderSide ? render : decoderSide;
}

}  // namespace kmedia::player
