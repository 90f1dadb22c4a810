#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "media/codec/encoder.h"
#include "media/codec/packet.h"
#include "media/common/frame_queue.h"
#include "media/player/task_inbox.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_pool_task.h"

namespace kmedia::player {

// Drives one encoder for one branch of an encode stage, either directly on
// the caller's thread (synchronous) or through a task on the media pool
// (asynchronous): frames wait in a ring of 4 slots, the task encodes one
// frame and fetches one packet per run, and packets and events come back
// as callback messages that run on the owner's thread inside send and
// receive.
//
// Threads: the owner's thread (the engine's) calls every operation,
// including the destructor, and runs every message. The task runs on one
// pool thread at a time; it shares with the owner only the input ring, its
// atomic drain flags, the idle flag and the thread-safe inbox.
class EncoderWrapper : public std::enable_shared_from_this<EncoderWrapper> {
public:
    static constexpr int32_t kInputSlots = 4;
    static constexpr int kInboxCapacity = 32;

    struct TaskCallbacks {
        std::function<void()> onIdle;
        std::function<void(std::shared_ptr<Packet>)> onPacket;
        std::function<void()> onError;
        std::function<void()> onFinished;
    };

    class Task : public kutil::threads::ThreadPoolTask {
    public:
        Task(std::shared_ptr<kmedia::codec::Encoder> encoder, TaskCallbacks callbacks, std::shared_ptr<FrameQueue> input);
        // One step: at most one frame sent and one packet fetched.
        int32_t run() override;

        std::atomic<bool> drainRequested{false};  // send a drain once the ring is empty
        std::atomic<bool> draining{false};        // the drain was accepted

    private:
        bool step();

        TaskCallbacks callbacks_;
        std::shared_ptr<FrameQueue> input_;
        std::shared_ptr<kmedia::codec::Encoder> encoder_;
    };

    static std::shared_ptr<EncoderWrapper> create();
    ~EncoderWrapper();
    EncoderWrapper(const EncoderWrapper&) = delete;
    EncoderWrapper& operator=(const EncoderWrapper&) = delete;

    void init(std::shared_ptr<kmedia::codec::Encoder> encoder, bool async);
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);

    // -1 null frame; synchronous: the encoder's answer (0 without one);
    // asynchronous: -4 after an encoder error, -3 ring full, else 0 (the
    // slot takes a new reference to the frame's data, no copy).
    int send(const Frame* frame);
    // -1 no encoder; synchronous: the encoder's answer; asynchronous: -4
    // after an error, 0 a packet moved into `out`, 1 finished and empty, -3.
    int receive(Packet* out);
    int sendDrain();

    bool async() const { return async_; }
    bool finished() const { return finished_; }
    bool errorReported() const { return errorReported_; }
    bool taskPosted() const { return taskPosted_; }
    size_t pendingPackets() const { return packets_.size(); }
    // Results of the task wait to be run (asynchronous).
    bool hasMessages() const { return inbox_ && inbox_->hasWork(); }
    // The input ring holds no free slot (asynchronous).
    bool inputFull() const { return input_ && input_->size() >= input_->capacity() - 1; }
    const std::shared_ptr<Task>& task() const { return task_; }

    // Queues the task on the media pool (asynchronous mode).
    void postTask();
    // Runs what the task reported, on the owner's thread; send and receive
    // begin with it.
    void processMessages();

private:
    EncoderWrapper() = default;
    TaskCallbacks makeCallbacks();
    // Queues `work` for the owner's thread, for as long as the wrapper
    // lives; lost (logged) when the inbox is full.
    void post(std::function<void(EncoderWrapper&)> work);

    bool async_ = false;
    bool finished_ = false;
    bool errorReported_ = false;
    std::shared_ptr<Task> task_;
    bool taskPosted_ = false;
    std::shared_ptr<FrameQueue> input_;
    std::list<std::shared_ptr<Packet>> packets_;
    std::unique_ptr<TaskInbox> inbox_;
    std::shared_ptr<kmedia::codec::Encoder> encoder_;
};

}  // namespace kmedia::player
