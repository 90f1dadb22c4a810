/*
 * Builds the queues, pools and byte buffer of one output on first request and hands the same
 * object to later callers. Two stages meet in one queue by asking the same getter with the same
 * arguments. Settings such as programValue and esQueueLocking are read when a queue is made, so a
 * later change does not reach an existing queue.
 */
#include "media/player/data_out_program.h"

#include "util/log/log.h"

namespace kmedia::player {

DataOutProgram::DataOutProgram() = default;

DataOutProgram::DataOutProgram(std::shared_ptr<kutil::RefCountMemPool> videoPool,
                               std::shared_ptr<kutil::RefCountMemPool> audioPool)
    : externalPool(true), memPool1(std::move(videoPool)), memPool2(std::move(audioPool)) {
    kutil::Log::print(kutil::Log::Debug, "Engine", "[%p]new dataout program with external av memory pool",
                      static_cast<void*>(this));
}

// The encode stage goes first; it reads the queues below.
DataOutProgram::~DataOutProgram() { encode.reset(); }

std::shared_ptr<kutil::container::ESBufferQueue> DataOutProgram::esQueue(bool audio, bool transcode) {
    auto& queue = transcode ? (audio ? transcodeAudioEsQueue : transcodeVideoEsQueue)
                            : (audio ? audioEsQueue : videoEsQueue);
    if (queue) return queue;
    // Pools given to the constructor are found here and shared; otherwise a pool is made once and
    // kept. Transcoded streams have pool members of their own, apart from the recorded program's
    // pools.
    auto& pool = transcode ? (audio ? transcodeAudioPool : transcodeVideoPool) : (audio ? memPool2 : memPool1);
    if (!pool) {
        pool = std::make_shared<kutil::RefCountMemPool>(
            static_cast<uint32_t>(audio ? kAudioPoolBytes : kVideoPoolBytes), true);
        kutil::Log::print(kutil::Log::Debug, "Engine", "[%p] Create memory pool for program:%s, is for transcode:%d",
                          static_cast<void*>(this), audio ? "audio" : "video", transcode ? 1 : 0);
    }
    queue = std::make_shared<kutil::container::ESBufferQueue>(kEsQueueFrames, pool, esQueueLocking && !transcode);
    return queue;
}

std::shared_ptr<kmedia::FrameQueue> DataOutProgram::frameQueue(bool audio) {
    auto& queue = audio ? audioFrameQueue : videoFrameQueue;
    if (!queue) queue = std::make_shared<kmedia::FrameQueue>(audio ? 10 : programValue);
    return queue;
}

std::shared_ptr<kmedia::FrameQueue> DataOutProgram::rawAudioQueue() {
    // frameQueue(true) fills the same member, so whichever is called first fixes the queue: 20
    // buffers resized to 2048 from here, 10 from there.
    if (!audioFrameQueue) {
        audioFrameQueue = std::make_shared<kmedia::FrameQueue>(20);
        audioFrameQueue->resizeAllBuffers(2048);
    }
    return audioFrameQueue;
}

std::shared_ptr<kutil::container::SystemBuffer> DataOutProgram::systemBuffer() {
    if (!buffer) {
        buffer = std::make_shared<kutil::container::SystemBuffer>();
        buffer->allocate(kSystemBufferBytes);
    }
    return buffer;
}

}  // namespace kmedia::player
