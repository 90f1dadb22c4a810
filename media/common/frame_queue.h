#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/common/frame.h"
#include "util/threads/semaphore.h"

namespace kmedia {

// The fixed ring of frames between one producing stage and one consuming
// stage. Slots are made once and reused: the producer fills the slot at the
// write index in place and pushes it, the consumer reads the slot at the read
// index in place and pops it. Optionally the payloads of all slots live in
// one byte ring owned by the queue (audio blocks), and optionally the frame
// popped last stays valid until the next pop (holdLast: what a display
// repaints).
//
// A queue of capacity N holds at most N-1 frames; with holdLast at most N-2
// while a frame is held.
//
// Threads: one producer thread (writeSlot, reserve, push, notifyReadable) and
// one consumer thread (front, pop, dropQueued, the walks over queued frames).
// Each index is written by one side only and published with release stores,
// so a slot's contents are complete before the other side sees the index
// move. mutex() is taken by pop and dropQueued while they release a held
// frame; a repainting thread holds it while it reads heldFrame().
// setSharedRing, allocSharedRing, resizeAllBuffers, setHoldLast and clear
// are the owner's, while neither side is inside a queue call: clear resets
// both sides' indexes and releases every slot, the one being filled too.
class FrameQueue {
public:
    struct Slot : Frame {
        int32_t ringStart = 0;  // this slot's payload bytes inside the shared ring
        int32_t ringEnd = 0;
    };

    explicit FrameQueue(int32_t capacity);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    int32_t capacity() const { return capacity_; }

    // Producer side.
    // The slot to fill, or null when the queue is full.
    Slot* writeSlot();
    // Commits the slot at the write index; nothing when full.
    void push();
    void notifyReadable();
    // A slot whose AVFrame points at `length` bytes of the shared ring, or
    // null when the queue is full, has no ring, or the bytes do not fit.
    Slot* reserve(int32_t length);

    // Consumer side.
    Slot* front();
    int32_t frontIndex() const;
    Slot* markedFront();
    Slot* back();
    // The frame popped last (holdLast), or null when all indexes are equal.
    Slot* heldFrame();
    void pop();
    // Releases every queued frame and the held one, what a flush drops, and
    // wakes the producer: afterwards nothing is queued or held. Unlike
    // clear() it leaves the producer's index and the slot it may be filling
    // alone, so the consumer may call it while the producer works.
    void dropQueued();
    int32_t size() const;
    int64_t queuedBytes() const;
    Slot* slotAt(int32_t index);
    // The queued index after `index`, or -1 at the newest.
    int32_t nextIndex(int32_t index) const;
    Slot* after(const Frame* frame);
    Slot* find(const std::function<bool(const Frame&)>& predicate);
    Slot* findFirstUnmarked();
    Slot* lastMarked();

    void setReadEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    void setWriteEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    // Off (the default): every pop signals the write event. On: a pop
    // signals it once half of the slots a producer can fill are free again
    // (or the queue is empty), so a producer that waits for room wakes once
    // and fills that half in one run, its decoder's state still in the
    // caches, instead of waking for every frame taken; the consumer still
    // has the other half queued meanwhile. Any thread, at any time.
    void setWakeWriterAtHalf(bool on) { wakeWriterAtHalf_.store(on, std::memory_order_relaxed); }
    bool wakeWriterAtHalf() const { return wakeWriterAtHalf_.load(std::memory_order_relaxed); }

    // Owner's operations.
    void setHoldLast(bool on) { holdLast_ = on; }
    bool holdLast() const { return holdLast_; }
    void clear();
    // Leaves shared-ring mode, then gives every slot an own buffer of `length`.
    bool resizeAllBuffers(int32_t length);
    void setSharedRing(bool on);
    bool allocSharedRing(int32_t bytes);
    bool sharedRing() const { return sharedRing_; }
    int32_t ringSize() const { return ringSize_; }
    const uint8_t* ring() const { return ring_.get(); }

    std::mutex& mutex() { return lock_; }

private:
    int32_t next(int32_t i) const { return (i + 1) % capacity_; }
    bool fullFor(int32_t write) const;
    // Drops what pop drops from a slot: data and properties unless it owns a
    // buffer, the surface always.
    static void releaseSlot(Slot& slot);

    const int32_t capacity_;
    std::vector<Slot> slots_;
    bool sharedRing_ = false;
    bool holdLast_ = false;
    std::atomic<int32_t> readIndex_{0};     // written by the consumer
    std::atomic<int32_t> writeIndex_{0};    // written by the producer
    std::atomic<int32_t> releaseIndex_{0};  // written by the consumer
    std::atomic<bool> wakeWriterAtHalf_{false};
    // Taken by pop around the release of a held frame, and by readers of it.
    std::mutex lock_;
    int32_t ringSize_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    // Replaced by the owner while the sides may signal: read and written with
    // the atomic shared_ptr functions.
    std::shared_ptr<kutil::threads::Semaphore> readEvent_;
    std::shared_ptr<kutil::threads::Semaphore> writeEvent_;
};

}  // namespace kmedia
