#include "media/common/frame_queue.h"

#include <new>
#include <utility>

namespace kmedia {

namespace {
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

FrameQueue::FrameQueue(int32_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), slots_(static_cast<size_t>(capacity_)) {}

FrameQueue::~FrameQueue() = default;

bool FrameQueue::fullFor(int32_t write) const { return next(write) == releaseIndex_.load(kAcquire); }

FrameQueue::Slot* FrameQueue::writeSlot() {
    const int32_t w = writeIndex_.load(kRelaxed);
    if (fullFor(w)) return nullptr;
    return &slots_[static_cast<size_t>(w)];
}

void FrameQueue::push() {
    const int32_t w = writeIndex_.load(kRelaxed);
    // The full test is writeSlot's: with holdLast the slot behind the read
    // index still holds the frame a display repaints.
    if (fullFor(w)) return;
    writeIndex_.store(next(w), kRelease);
}

void FrameQueue::notifyReadable() {
    if (auto event = std::atomic_load(&readEvent_)) event->notifyOne();
}

FrameQueue::Slot* FrameQueue::reserve(int32_t length) {
    const int32_t w = writeIndex_.load(kRelaxed);
    if (fullFor(w) || !sharedRing_ || !ring_ || length < 0) return nullptr;
    const int32_t r = readIndex_.load(kAcquire);
    int32_t start = 0;
    if (r != w) {
        const Slot& oldest = slots_[static_cast<size_t>(r)];
        const Slot& newest = slots_[static_cast<size_t>((w - 1 + capacity_) % capacity_)];
        const int32_t head = oldest.ringStart;
        const int32_t tail = newest.ringEnd;
        // Wrapped: the newest payload lies in front of the oldest one, and
        // the free bytes are those between them. Telling the two states
        // apart by where the newest one starts (not by its end taken modulo
        // the ring) keeps a ring that is full to its last byte, or full up
        // to the oldest payload, from being taken for an empty one.
        const bool wrapped = &newest != &oldest && newest.ringStart < head;
        if (wrapped) {
            if (head - tail < length) return nullptr;
            start = tail;
        } else if (ringSize_ - tail >= length) {
            start = tail;
        } else {
            if (length >= head) return nullptr;
            start = 0;
        }
    } else if (length > ringSize_) {
        return nullptr;
    }
    Slot& slot = slots_[static_cast<size_t>(w)];
    slot.ringStart = start;
    slot.ringEnd = start + length;
    slot.avFrame()->data[0] = ring_.get() + start;
    slot.avFrame()->linesize[0] = length;
    return &slot;
}

FrameQueue::Slot* FrameQueue::front() {
    const int32_t r = readIndex_.load(kRelaxed);
    if (r == writeIndex_.load(kAcquire)) return nullptr;
    return &slots_[static_cast<size_t>(r)];
}

int32_t FrameQueue::frontIndex() const {
    const int32_t r = readIndex_.load(kRelaxed);
    return r == writeIndex_.load(kAcquire) ? -1 : r;
}

FrameQueue::Slot* FrameQueue::markedFront() {
    Slot* slot = front();
    return slot && slot->mark ? slot : nullptr;
}

FrameQueue::Slot* FrameQueue::back() {
    const int32_t w = writeIndex_.load(kAcquire);
    if (readIndex_.load(kRelaxed) == w) return nullptr;
    return &slots_[static_cast<size_t>((w - 1 + capacity_) % capacity_)];
}

FrameQueue::Slot* FrameQueue::heldFrame() {
    const int32_t rel = releaseIndex_.load(kAcquire);
    if (rel == readIndex_.load(kAcquire) && rel == writeIndex_.load(kAcquire)) return nullptr;
    return &slots_[static_cast<size_t>(rel)];
}

void FrameQueue::releaseSlot(Slot& slot) {
    if (slot.bufferSize < 1) {
        av_frame_unref(slot.avFrame());
        slot.resetProperties();
    }
    slot.clearSurface();
}

void FrameQueue::pop() {
    const int32_t r = readIndex_.load(kRelaxed);
    if (r == writeIndex_.load(kAcquire)) return;
    const int32_t rel = releaseIndex_.load(kRelaxed);
    int32_t newRelease = rel;
    {
        // A repainting thread reads the held frame under this lock: the old
        // held frame is released and the new one named in one step, so it
        // never finds a released frame still named as held.
        std::unique_lock<std::mutex> lock(lock_, std::defer_lock);
        // With holdLast and nothing held yet, the popped frame becomes the
        // held one and nothing is released.
        if (!holdLast_ || rel != r) {
            if (holdLast_) lock.lock();
            releaseSlot(slots_[static_cast<size_t>(rel)]);
            newRelease = next(rel);
        }
        slots_[static_cast<size_t>(r)].mark = 0;
        readIndex_.store(next(r), kRelease);
        // Publishes the emptied slot to the producer.
        releaseIndex_.store(newRelease, kRelease);
    }
    if (wakeWriterAtHalf_.load(kRelaxed)) {
        // A push that raced in since only shrinks the room: that producer
        // was not waiting, and a later pop (at the latest the one that
        // empties the queue) signals it if it waits now.
        const int32_t w = writeIndex_.load(kAcquire);
        const int32_t room = (newRelease - w - 1 + 2 * capacity_) % capacity_;
        const int32_t fillable = capacity_ - 1 - (holdLast_ ? 1 : 0);
        if (next(r) != w && 2 * room < fillable) return;
    }
    if (auto event = std::atomic_load(&writeEvent_)) event->notifyOne();
}

void FrameQueue::dropQueued() {
    // The slots from the release index up to the write index read here are
    // the consumer's (the held frame, then the queued ones); a push that
    // races in only adds a frame behind them, which stays queued.
    const int32_t w = writeIndex_.load(kAcquire);
    const int32_t rel = releaseIndex_.load(kRelaxed);
    if (rel == w) return;
    {
        // A repainting thread reads the held frame under this lock: it sees
        // it either intact or gone, never released but still named.
        std::unique_lock<std::mutex> lock(lock_, std::defer_lock);
        if (holdLast_) lock.lock();
        for (int32_t i = rel; i != w; i = next(i)) {
            Slot& slot = slots_[static_cast<size_t>(i)];
            slot.mark = 0;
            releaseSlot(slot);
        }
        readIndex_.store(w, kRelease);
        releaseIndex_.store(w, kRelease);
    }
    if (auto event = std::atomic_load(&writeEvent_)) event->notifyOne();
}

int32_t FrameQueue::size() const {
    const int32_t d = writeIndex_.load(kAcquire) - readIndex_.load(kAcquire);
    return d < 0 ? d + capacity_ : d;
}

int64_t FrameQueue::queuedBytes() const {
    const int32_t w = writeIndex_.load(kAcquire);
    int64_t total = 0;
    for (int32_t i = readIndex_.load(kRelaxed); i != w; i = next(i)) {
        total += slots_[static_cast<size_t>(i)].avFrame()->linesize[0];
    }
    return total;
}

FrameQueue::Slot* FrameQueue::slotAt(int32_t index) {
    if (index < 0 || index >= capacity_) return nullptr;
    return &slots_[static_cast<size_t>(index)];
}

int32_t FrameQueue::nextIndex(int32_t index) const {
    const int32_t r = readIndex_.load(kRelaxed);
    const int32_t w = writeIndex_.load(kAcquire);
    const int32_t j = (index + 1) % capacity_;
    if (r < w) return (r < j && j < w) ? j : -1;
    if (w < r) return (j > r || j < w) ? j : -1;
    return -1;
}

FrameQueue::Slot* FrameQueue::after(const Frame* frame) {
    const int32_t w = writeIndex_.load(kAcquire);
    for (int32_t i = readIndex_.load(kRelaxed); i != w; i = next(i)) {
        if (&slots_[static_cast<size_t>(i)] == frame) {
            const int32_t j = next(i);
            return j == w ? nullptr : &slots_[static_cast<size_t>(j)];
        }
    }
    return nullptr;
}

FrameQueue::Slot* FrameQueue::find(const std::function<bool(const Frame&)>& predicate) {
    if (!predicate) return nullptr;
    const int32_t w = writeIndex_.load(kAcquire);
    for (int32_t i = readIndex_.load(kRelaxed); i != w; i = next(i)) {
        if (predicate(slots_[static_cast<size_t>(i)])) return &slots_[static_cast<size_t>(i)];
    }
    return nullptr;
}

FrameQueue::Slot* FrameQueue::findFirstUnmarked() {
    // Walked on every turn of the audio thread over all the frames already
    // handed over: a plain loop, not a predicate called through a function.
    const int32_t w = writeIndex_.load(kAcquire);
    for (int32_t i = readIndex_.load(kRelaxed); i != w; i = next(i)) {
        if (slots_[static_cast<size_t>(i)].mark == 0) return &slots_[static_cast<size_t>(i)];
    }
    return nullptr;
}

FrameQueue::Slot* FrameQueue::lastMarked() {
    const int32_t w = writeIndex_.load(kAcquire);
    Slot* last = nullptr;
    for (int32_t i = readIndex_.load(kRelaxed); i != w; i = next(i)) {
        if (!slots_[static_cast<size_t>(i)].mark) break;
        last = &slots_[static_cast<size_t>(i)];
    }
    return last;
}

void FrameQueue::setReadEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    std::atomic_store(&readEvent_, std::move(event));
}

void FrameQueue::setWriteEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    std::atomic_store(&writeEvent_, std::move(event));
}

void FrameQueue::clear() {
    readIndex_.store(0, kRelaxed);
    writeIndex_.store(0, kRelaxed);
    releaseIndex_.store(0, kRelaxed);
    for (auto& slot : slots_) {
        slot.mark = 0;
        releaseSlot(slot);
        slot.ringStart = 0;
        slot.ringEnd = 0;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool FrameQueue::resizeAllBuffers(int32_t length) {
    setSharedRing(false);
    for (auto& slot : slots_) {
        if (!slot.resizeBuffer(length)) return false;
    }
    return true;
}

void FrameQueue::setSharedRing(bool on) {
    if (sharedRing_ == on) return;
    if (on) {
        for (auto& slot : slots_) slot.release(true);
    } else {
        ring_.reset();
        ringSize_ = 0;
    }
    sharedRing_ = on;
}

bool FrameQueue::allocSharedRing(int32_t bytes) {
    if (bytes < 1) return false;
    setSharedRing(true);
    ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    ringSize_ = ring_ ? bytes : 0;
    return ring_ != nullptr;
}

}  // namespace kmedia
