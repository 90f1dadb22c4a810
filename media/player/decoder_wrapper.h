#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "media/codec/decoder.h"
#include "media/common/frame.h"
#include "util/container/es_buffer_queue.h"
#include "media/player/task_inbox.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_pool_task.h"

namespace kmedia::player {

// Drives one decoder for one branch (video or audio) of a decode stage,
// either directly on the owner's thread (synchronous: audio, hardware
// video) or through a task on the media pool (asynchronous: FFmpeg video).
// In the asynchronous mode elementary-stream frames wait in an input queue
// of 2 frames that shares the program's memory pool (headers are copied,
// payloads never), the task submits one packet and fetches one frame per
// run, and frames and events come back as callback messages that run on
// the owner's thread inside send and receive.
//
// Threads: the owner's thread (the engine's) calls every operation,
// including the destructor, and runs every message. The task runs on one
// pool thread at a time; shared with it are only the input queue, its
// atomic flags, the idle flag and the thread-safe inbox.
class DecoderWrapper : public std::enable_shared_from_this<DecoderWrapper> {
public:
    static constexpr int kInputFrames = 2;
    static constexpr int kInboxCapacity = 32;

    struct Callbacks {
        int32_t mediaType = 0;  // 0 video, 1 audio
        std::function<void(int32_t mediaType)> onFlushed;
        std::function<void(int32_t mediaType)> onError;
    };

    struct TaskCallbacks {
        std::function<void()> onIdle;
        std::function<void()> onTaskFlushed;
        std::function<void(std::shared_ptr<Frame>)> onFrame;
        // A frame that ends the run: the frame and the idle report at once.
        std::function<void(std::shared_ptr<Frame>)> onLastFrame;
        std::function<void()> onTaskError;
        std::function<void()> onFinished;
    };

    class Task : public kutil::threads::ThreadPoolTask {
    public:
        Task(std::shared_ptr<kmedia::codec::Decoder> decoder, TaskCallbacks callbacks,
             std::shared_ptr<kutil::container::ESBufferQueue> input);
        // One step: at most one packet (or the drain) submitted and one
        // frame fetched; a pending flush ends the run.
        int32_t run() override;

        std::atomic<bool> drainRequested{false};
        std::atomic<bool> drainSent{false};
        std::atomic<bool> flushRequested{false};

    private:
        // The frame fetched, if any, is left in `frame` for run to hand on.
        bool step(std::shared_ptr<Frame>* frame);

        TaskCallbacks callbacks_;
        std::shared_ptr<kutil::container::ESBufferQueue> input_;
        std::shared_ptr<kmedia::codec::Decoder> decoder_;
    };

    static std::shared_ptr<DecoderWrapper> create();
    ~DecoderWrapper();
    DecoderWrapper(const DecoderWrapper&) = delete;
    DecoderWrapper& operator=(const DecoderWrapper&) = delete;

    void init(std::shared_ptr<kmedia::codec::Decoder> decoder, bool async, std::shared_ptr<kutil::RefCountMemPool> pool);
    void setCallbacks(Callbacks callbacks);
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);

    // -1 no decoder or frame. Synchronous: the decoder's answer to the
    // frame's payload from byte `skipBytes` on (a frame-leading header the
    // decoder must not see). Asynchronous: 0 queued, -3 input full (the
    // task is posted in either case); skipBytes is not used.
    int send(const kutil::container::ESBufferFrame* frame, int32_t skipBytes = 0);
    // -1 no decoder or frame; synchronous: the decoder's answer;
    // asynchronous: 0 a frame moved in, 1 finished and empty, -3.
    int receive(Frame* frame);
    int sendDrain();
    // Synchronous: 0 once the decoder flushed. Asynchronous: -2, completed
    // by onFlushed.
    int flush();

    bool async() const { return async_; }
    bool finished() const { return finished_; }
    bool taskPosted() const { return taskPosted_; }
    // Messages or an idle report wait to be run.
    bool hasMessages() const;
    // The task's input holds its 2 frames.
    bool inputFull() const;
    size_t pendingFrames() const { return frames_.size(); }
    const std::shared_ptr<Task>& task() const { return task_; }

    // Queues the task on the media pool (asynchronous mode).
    void postTask();
    // Runs what the task reported, on the owner's thread; send and receive
    // begin with it.
    void processMessages();
    // The owner's callbacks, with their log lines.
    void reportError();
    void reportFlushed();

private:
    DecoderWrapper() = default;
    void createTask();
    // `last`: the task's run ends with this work (TaskInbox::postLast).
    void post(std::function<void(DecoderWrapper&)> work, bool last = false);

    bool async_ = false;
    bool finished_ = false;
    std::shared_ptr<Task> task_;
    bool taskPosted_ = false;
    std::shared_ptr<kutil::container::ESBufferQueue> input_;
    std::list<std::shared_ptr<Frame>> frames_;
    std::unique_ptr<TaskInbox> inbox_;
    std::shared_ptr<kmedia::codec::Decoder> decoder_;
    Callbacks callbacks_;
};

}  // namespace kmedia::player
