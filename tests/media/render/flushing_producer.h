#pragma once

// A producer thread that fills a render's queue as fast as the render takes
// it, as the decoder does while a seek's flush runs, and the flushes that
// land on it: shared by the audio and the video render tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "media/common/frame_queue.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_name.h"

namespace halvo::test::render {

class FlushingProducer {
public:
    // Fills frame `n` (1, 2, ...) into the slot; false stops the producer.
    using Fill = std::function<bool(kmedia::FrameQueue::Slot* slot, int64_t n)>;

    FlushingProducer(kmedia::FrameQueue& queue, Fill fill)
        : queue_(queue), writable_(kutil::threads::Semaphore::create()) {
        queue_.setWriteEvent(writable_);
        thread_ = std::thread([this, fill = std::move(fill)] { run(fill); });
    }
    ~FlushingProducer() { stop(); }
    FlushingProducer(const FlushingProducer&) = delete;
    FlushingProducer& operator=(const FlushingProducer&) = delete;

    void stop() {
        stop_ = true;
        writable_->notifyOne();
        if (thread_.joinable()) thread_.join();
    }

    // Asks for `count` flushes, each once a few more frames flowed, and
    // waits for each to be reported (`reported(i)` waits for the i-th):
    // how many were, in order, before one was refused or not reported.
    int flushWhileFilling(int count, const std::function<bool()>& flush, const std::function<bool(int)>& reported) {
        for (int i = 1; i <= count; ++i) {
            const int before = filled_.load();
            if (!until([&] { return filled_.load() > before + 2; })) return i - 1;
            if (!flush() || !reported(i)) return i - 1;
        }
        return count;
    }

private:
    // Waits until the condition holds, for at most 20 s.
    static bool until(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    void run(const Fill& fill) {
        kutil::threads::setThreadName("TestProducer");
        for (int64_t n = 1; !stop_.load();) {
            const uint64_t seen = writable_->signalCount();
            kmedia::FrameQueue::Slot* slot = queue_.writeSlot();
            if (!slot) {
                // Only a pop or a flush frees room (or stop): no short
                // deadline that would hide a flush leaving the producer
                // waiting.
                writable_->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::seconds(60));
                continue;
            }
            if (!fill(slot, n)) break;
            queue_.push();
            queue_.notifyReadable();
            ++n;
            ++filled_;
        }
    }

    kmedia::FrameQueue& queue_;
    const std::shared_ptr<kutil::threads::Semaphore> writable_;
    std::atomic<bool> stop_{false};
    std::atomic<int> filled_{0};
    std::thread thread_;
};

}  // namespace halvo::test::render
