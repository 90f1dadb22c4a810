#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/common/frame_queue.h"
#include "media/render/render_callbacks.h"

namespace kbusiness::media {

// The far end of a full-duplex talk's echo canceller: every block of sound
// the talk window's render plays (a decoded frame, or the silence played in
// its place) goes into the next free slot of a 20-frame queue that the
// engine's echo canceller reads. A full queue drops the block: the canceller
// only needs the recent far end.
//
// Threads: start and stop on the talk's caller (GUI or engine callback
// thread); onFrame and onSilence on the render's audio threads; the queue's
// consumer is the engine's thread. The queue pointer is swapped atomically
// (std::atomic_load/atomic_store), so a block never goes into a released
// queue; producerMutex_ serialises the producers, since the queue takes one
// writer at a time.
class TalkEchoFeed {
public:
    static constexpr int32_t kFrames = 20;

    // A fresh, empty queue becomes the reference and is returned. A fresh
    // one rather than clearing the old: the engine may still read that.
    std::shared_ptr<kmedia::FrameQueue> start();
    // No reference any more; later blocks are dropped.
    void stop();
    std::shared_ptr<kmedia::FrameQueue> queue() const;

    // A new reference to the frame's buffers, with its properties.
    void onFrame(const kmedia::Frame* frame);
    // A zeroed frame of the described block (16-bit samples; one channel
    // when none is given); nothing for a block without samples.
    void onSilence(const kmedia::player::AudioFrameInfo* info);

    // Blocks that went into a reference, and the rate of the last one.
    int64_t blocksFed() const { return blocksFed_.load(); }
    int32_t lastSampleRate() const { return lastSampleRate_.load(); }

    // Callbacks for the render manager that hold the feed, not its owner.
    static kmedia::player::AudioDataCallbacks callbacksOf(const std::shared_ptr<TalkEchoFeed>& feed);

private:
    void counted(int32_t sampleRate);

    std::shared_ptr<kmedia::FrameQueue> queue_;  // atomic access only
    std::mutex producerMutex_;
    std::atomic<int64_t> blocksFed_{0};
    std::atomic<int32_t> lastSampleRate_{0};
};

}  // namespace kbusiness::media
