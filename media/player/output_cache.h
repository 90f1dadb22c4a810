#pragma once

#include <cstdint>
#include <memory>

#include "util/container/es_buffer_frame.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"

namespace kmedia::player {

// The encoded frames of one program's current group of pictures: video from
// the last key frame on, with its parameter sets, and the audio since then.
// A recording attached later starts with a decodable key frame and its
// audio instead of waiting for the next key frame; while attached, the
// recording receives frames only up to the video frame just displayed,
// while the frames waiting for the screen leave the pool room.
//
// Frames are shared with the program's pools by reference count; no payload
// is copied. Threads: the engine's driving thread only; no queue locks.
class OutputCache {
public:
    static constexpr int kQueueCapacity = 128;

    OutputCache() = default;
    ~OutputCache();
    OutputCache(const OutputCache&) = delete;
    OutputCache& operator=(const OutputCache&) = delete;

    void createCaches(const std::shared_ptr<kutil::RefCountMemPool>& videoPool,
                      const std::shared_ptr<kutil::RefCountMemPool>& audioPool);
    void setCodecs(int32_t videoCodec, int32_t audioCodec);
    void setTimeScales(int32_t videoScale, int32_t audioScale);
    void setAudioOff(bool off) { audioOff_ = off; }

    // Stream index 0 is video, every other index audio; 0 or -1.
    int push(int32_t streamIndex, const kutil::container::ESBufferFrame* frame);
    int cacheVideo(const kutil::container::ESBufferFrame* frame);
    int cacheAudio(const kutil::container::ESBufferFrame* frame);
    // `timePts` is in the video time scale: the displayed frame's time.
    void flush(int64_t timePts, bool force);

    // Either queue may be null. The recording's queues stay the recording's.
    void attachRecordOutputs(std::shared_ptr<kutil::container::ESBufferQueue> video,
                             std::shared_ptr<kutil::container::ESBufferQueue> audio);
    void detachRecordOutputs();
    void clear();

    bool isParameterSet(const char* payload, int length) const;

    int64_t gopStart() const { return gopStart_; }
    int64_t nextGopStart() const { return nextGopStart_; }
    bool nextGopVirtual() const { return nextGopVirtual_; }
    int64_t lastTrimmedVideoPts() const { return lastTrimmedVideoPts_; }
    int64_t lastForwardedVideoPts() const { return lastForwardedVideoPts_; }
    int32_t videoCodec() const { return videoCodec_; }
    int32_t audioCodec() const { return audioCodec_; }
    kutil::container::ESBufferQueue* videoCache() const { return videoCache_.get(); }
    kutil::container::ESBufferQueue* audioCache() const { return audioCache_.get(); }
    kutil::container::ESBufferQueue* videoRecordCopy() const { return videoRecordCopy_.get(); }
    kutil::container::ESBufferQueue* audioRecordCopy() const { return audioRecordCopy_.get(); }

private:
    using Queue = kutil::container::ESBufferQueue;
    static bool full(const Queue& q) { return q.size() >= q.capacity(); }
    // A recording that takes pictures is attached. The copies outlive a
    // detach (emptied): without a recording they must take no frames, or
    // they would pin pool blocks that nothing hands on or lets go.
    bool picturesRecorded() const { return videoRecordCopy_ && videoRecordOut_; }
    // The group cache shares the program's video pool with the demultiplexer,
    // the decoder's input and a recording; it may pin at most half of it.
    // Holding more, a large group left the demultiplexer no room for new
    // frames while it waited for the next key frame to let go.
    bool videoCacheFull() const;
    // The record copy waits for the screen in the same pool. Together with
    // the group cache it may pin at most half of it; past that the waiting
    // frames go to the recording at once, whose multiplexer writes them out
    // and lets go of their blocks.
    bool recordCopyCrowdsPool() const;
    static int64_t heldBytes(const Queue& q);
    bool frameIsParameterSet(const kutil::container::ESBufferFrame& frame) const;
    // An audio pts lies after a video time, each in its own time scale.
    static bool audioAfter(int64_t audioPts, int audioScale, int64_t videoTime, int videoScale);
    // Hands the recording what waits for it up to the video time
    // `timePts`, or all of it when `all`, as far as its queues take it.
    void forwardRecording(int64_t timePts, bool all);
    void trimVideo(int64_t timePts);
    // One walk of trimVideo; true when another walk is due.
    bool trimWalk(int64_t timePts, bool* marked);
    void removeVideo(Queue::Node* node);
    static void prepareCopy(std::unique_ptr<Queue>& copy, const Queue& cache, Queue& recording);
    static void copyAll(const Queue& from, Queue& to);

    int64_t gopStart_ = -1;
    int64_t nextGopStart_ = -1;
    bool nextGopVirtual_ = false;
    bool audioOff_ = false;
    int64_t lastTrimmedVideoPts_ = -1;
    int64_t lastForwardedVideoPts_ = -1;
    int32_t audioCodec_ = -1;
    int32_t videoCodec_ = -1;
    std::unique_ptr<Queue> videoCache_;
    std::unique_ptr<Queue> audioCache_;
    std::shared_ptr<Queue> videoRecordOut_;  // the recording's input
    std::shared_ptr<Queue> audioRecordOut_;
    std::unique_ptr<Queue> videoRecordCopy_;  // waiting for the recording
    std::unique_ptr<Queue> audioRecordCopy_;
};

}  // namespace kmedia::player
