#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "util/container/es_buffer_frame.h"
#include "util/container/link_queue.h"
#include "util/container/ref_count_mem_pool.h"

namespace kutil::container {

// The queue of elementary-stream frames between a media producer (RTP
// receiver, demultiplexer) and a consumer (decoder). Payloads live in blocks
// of a RefCountMemPool; the producer writes a frame straight into the pool,
// possibly in pieces, sets its header and marks it complete; the consumer
// reads the front frame in place and drops it, which returns its block.
// Headers handed out pass through a timestamp mapping that hides restarts of
// the producer's clock near multiples of 2^27 ticks and jumps of more than 16
// seconds; the stored frames keep their own timestamps.
//
// Threads: the producer's calls (reserve, write, setTailHeader, markEnd,
// splitTail, the tail calls) and the consumer's calls (size, front calls,
// drops) may run on two threads at once when built thread-safe. Lock order:
// frameMutex, then the pool's mutex, then the pool's block list; frameMutex
// before the queue's own mutex; the mapping mutex is taken alone. Every
// Semaphore is signalled after all of these are released.
class ESBufferQueue : public LinkQueue<ESBufferFrame> {
public:
    using Node = LinkQueue<ESBufferFrame>::Node;

    // capacity <= 0: unbounded. Without a pool the queue makes its own of
    // 4096 bytes (not thread-safe, unbounded); a pool may be shared by queues.
    ESBufferQueue(int capacity, std::shared_ptr<RefCountMemPool> pool, bool threadSafe);
    // Returns every held block to the pool, which may outlive the queue.
    ~ESBufferQueue() override;

    // Complete frames: a frame still being written is not counted.
    int size() const override;

    // mode 1: grow the pool by `step` bytes; any other mode doubles it. A step
    // of 0 keeps the previous one.
    void setGrowth(int mode, int step);
    // Whether the pool may grow while the queue holds no other frame (growing
    // moves every block, so it waits until no consumer can hold a pointer).
    void setGrowWhenEmpty(bool on) { growWhenEmpty_.store(on); }
    // Whether growth adds a slab to the pool (RefCountMemPool::addSlab, up to
    // the pool's slab limit) instead of enlarging its arena. Nothing moves, so
    // the pool may grow while other holders (queues sharing the pool, their
    // consumers) keep blocks of it; growth still waits until this queue holds
    // no other frame, so a consumer that merely lags is waited for, not
    // outgrown. A slab holds whole steps, as many as the frame needs.
    void setGrowBySlabs(bool on) { growBySlabs_.store(on); }
    void setClockRate(int ticksPerSecond);
    int clockRate() const;
    void setFrontExtra32(int value) { frontExtra32_.store(value); }
    int frontExtra32() const { return frontExtra32_.load(); }
    const std::shared_ptr<RefCountMemPool>& pool() const { return pool_; }

    // Producer side.
    // Whether `size` more bytes can be written (growing the pool when allowed).
    bool reserve(int size, bool newFrame);
    // With newFrame, starts a new frame holding the bytes; otherwise appends
    // them to the frame being written.
    bool write(const void* data, unsigned len, bool newFrame);
    // Copies the header into the tail frame (its block kept); with no tail
    // frame, queues a frame with this header and no payload.
    void setTailHeader(const ESBufferFrameHeader& header);
    // Queues a copy of a complete frame; its block gains a reference.
    bool push(const ESBufferFrame& frame) { return push(&frame); }
    bool push(const ESBufferFrame* frame);
    // One complete frame for writeFrames: `head` then `body` (either may be
    // empty, not both) under `header`.
    struct FrameBytes {
        ESBufferFrameHeader header;
        const void* head = nullptr;
        unsigned headLen = 0;
        const void* body = nullptr;
        unsigned bodyLen = 0;
    };
    // Queues `count` complete frames as one step: either all of them, or
    // none when the frame slots or the pool's room do not suffice (false).
    // Their blocks are filled before any frame is linked, so the consumer
    // never sees a part of the batch.
    bool writeFrames(const FrameBytes* frames, int count);
    // The frame being written is complete; wakes the consumer.
    void markEnd();
    // Keeps n bytes in the tail frame and moves the rest into a new tail frame
    // with a default header.
    bool splitTail(int n);
    // The tail (front) block starts n bytes later, when n is below its size.
    void consumeTail(int n);
    void consumeFront(int n);
    // The tail block loses its last n bytes, when n is below its size.
    void shrinkTail(int n);
    void dropTail();
    int tailSize();
    char* tailData();
    // Mapped header copies; -1 without such a frame, else 0.
    int tailHeader(ESBufferFrameHeader* out);
    int prevTailHeader(ESBufferFrameHeader* out);
    Node* tailNode() const { return tail_; }

    // Consumer side.
    Node* front() const;
    int frontHeader(ESBufferFrameHeader* out);
    // The header of the frame after the front one; -1 without one.
    int secondHeader(ESBufferFrameHeader* out);
    // -1 when empty, 0 for a frame without payload, else the payload size.
    int frontSize() const;
    char* frontData() const;
    // Calls callback(data, size) for the front frame (null and 0 without a
    // payload) with the queue and the pool locked: it must not call the queue.
    void visitFront(const std::function<void(const char* data, int size)>& callback);
    void syncFrontExtra32();
    // Drops the front frame, unless it is the only one and still being written.
    void dropFront();
    void dropFrame(Node* node);
    // Drops every frame and resets the timestamp mapping.
    void clear();
    int countNormalFrames();
    // Logs the frames at level 0 with the tag "ESFrames".
    void dump(const char* name);

private:
    // Grows the pool by one step (with slabs: by one slab that holds `need`).
    bool growPool(int32_t need);
    bool mayGrow(int maxFrames) const;
    // A block of n bytes, growing the pool while mayGrow(maxFrames) allows;
    // null when there is no room.
    RefCountMemBlock* allocateGrowing(int32_t n, int maxFrames);
    RefCountMemBlock* reallocateGrowing(RefCountMemBlock* block, int32_t n);
    // Links a frame at the tail under the queue lock; false when full.
    bool appendFrame(const ESBufferFrame& frame);
    // Unlinks and frees a node under the queue lock; the block is the caller's.
    void removeNode(Node* node);
    void releaseBlock(RefCountMemBlock* block);
    void signalNotEmpty();
    void signalNotFull();
    void startMapping(const ESBufferFrameHeader& header);
    void mapTimestamps(ESBufferFrameHeader* header);
    int copyMapped(Node* node, ESBufferFrameHeader* out);

    std::shared_ptr<RefCountMemPool> pool_;
    // Taken by every frame operation when the queue is thread-safe; guards the
    // tail frame's block and header while it is written.
    std::mutex frameMutex_;
    std::atomic<bool> tailComplete_{true};
    std::atomic<bool> growWhenEmpty_{false};
    std::atomic<bool> growBySlabs_{false};
    std::atomic<int> growMode_{0};
    std::atomic<int> growStep_{0};
    std::atomic<int> frontExtra32_{-1};

    // Guards the timestamp mapping; the producer starts it, both sides advance it.
    mutable std::mutex mappingMutex_;
    int clockRate_ = 90000;
    int64_t refIn_ = -1;
    int64_t refOut_ = -1;
    int64_t altIn_ = -1;
    int64_t altOut_ = -1;
};

}  // namespace kutil::container
