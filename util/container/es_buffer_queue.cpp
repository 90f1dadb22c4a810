#include "util/container/es_buffer_queue.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kutil::container {

using threads::ScopedLock;

namespace {

constexpr uint32_t kDefaultPoolBytes = 4096;
constexpr int64_t kWrapMask =
    (int64_t{1} << 27) - 1;  // the producer's clock restarts at 2^27 ticks
constexpr int64_t kWindowSeconds = 16;

// Stamps are what a source wrote and may lie anywhere in the 64-bit range:
// the mapping's sums and differences wrap instead of overflowing, which
// gives the exact result wherever that fits.
using kutil::time::wrappingAdd;
using kutil::time::wrappingSub;
// |a - b|, exact.
uint64_t distance(int64_t a, int64_t b) {
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

ESBufferQueue::ESBufferQueue(int capacity, std::shared_ptr<RefCountMemPool> pool, bool threadSafe)
    : LinkQueue(capacity, threadSafe), pool_(std::move(pool)) {
    if (!pool_) pool_ = std::make_shared<RefCountMemPool>(kDefaultPoolBytes, false, 0);
}

ESBufferQueue::~ESBufferQueue() {
    // A shared pool lives on: its blocks must come back, or their arena space
    // would stay taken for good.
    for (Node* n = head_; n; n = n->next) {
        if (n->value.block) pool_->releaseBlockLocked(n->value.block);
        n->value.block = nullptr;
    }
}

int ESBufferQueue::size() const {
    int n = LinkQueue::size() - (tailComplete_.load(std::memory_order_acquire) ? 0 : 1);
    return n < 0 ? 0 : n;
}

void ESBufferQueue::setGrowth(int mode, int step) {
    growMode_.store(mode);
    if (step != 0) growStep_.store(step);
}

void ESBufferQueue::setClockRate(int ticksPerSecond) {
    std::lock_guard<std::mutex> lock(mappingMutex_);
    clockRate_ = ticksPerSecond;
}

int ESBufferQueue::clockRate() const {
    std::lock_guard<std::mutex> lock(mappingMutex_);
    return clockRate_;
}

bool ESBufferQueue::growPool(int32_t need) {
    const int step = growStep_.load();
    const bool stepped = growMode_.load() == 1 && step > 0;
    if (!growBySlabs_.load()) return pool_->grow(stepped ? static_cast<uint32_t>(step) : 0);
    // A block lies in one region: the slab takes as many whole steps as the
    // frame needs (the doubling rule's step is the pool's present size).
    const uint64_t unit = stepped ? static_cast<uint64_t>(step) : pool_->arenaSize();
    if (unit == 0) return false;
    const uint64_t wanted = need > 0 ? static_cast<uint64_t>(need) : 1;
    const uint64_t bytes = (wanted + unit - 1) / unit * unit;
    return bytes <= UINT32_MAX && pool_->addSlab(static_cast<uint32_t>(bytes));
}

bool ESBufferQueue::mayGrow(int maxFrames) const {
    return (growWhenEmpty_.load() || growBySlabs_.load()) && LinkQueue::size() <= maxFrames;
}

RefCountMemBlock* ESBufferQueue::allocateGrowing(int32_t n, int maxFrames) {
    RefCountMemBlock* block = pool_->allocateLocked(n);
    if (block || !mayGrow(maxFrames)) return block;
    while (!block && growPool(n)) block = pool_->allocateLocked(n);
    // A slab added for a block the list refused holds nothing.
    if (!block && growBySlabs_.load()) pool_->releaseEmptySlabs();
    return block;
}

RefCountMemBlock* ESBufferQueue::reallocateGrowing(RefCountMemBlock* block, int32_t n) {
    RefCountMemBlock* grown = pool_->reallocateLocked(block, n);
    if (grown || !mayGrow(1)) return grown;
    while (!grown && growPool(n)) grown = pool_->reallocateLocked(block, n);
    if (!grown && growBySlabs_.load()) pool_->releaseEmptySlabs();
    return grown;
}

bool ESBufferQueue::appendFrame(const ESBufferFrame& frame) {
    ScopedLock lock(&mutex(), threadSafe());
    if (LinkQueue::size() >= capacity()) return false;
    linkAfter(new Node{frame, nullptr, nullptr}, tail_);
    return true;
}

void ESBufferQueue::removeNode(Node* node) {
    {
        ScopedLock lock(&mutex(), threadSafe());
        unlink(node);
    }
    delete node;
}

void ESBufferQueue::releaseBlock(RefCountMemBlock* block) {
    if (block) pool_->releaseBlockLocked(block);
}

void ESBufferQueue::signalNotEmpty() {
    if (auto s = notEmptySemaphore()) s->notifyOne();
}

void ESBufferQueue::signalNotFull() {
    if (auto s = notFullSemaphore()) s->notifyOne();
}

bool ESBufferQueue::reserve(int size, bool newFrame) {
    if (size <= 0) return false;
    ScopedLock lock(&frameMutex_, threadSafe());
    RefCountMemBlock* tailBlock = tail_ ? tail_->value.block : nullptr;
    int want = size;
    int maxFrames = 0;
    if (!newFrame && tailBlock) {
        if (static_cast<int64_t>(size) + tailBlock->size > INT32_MAX) return false;
        want = size + tailBlock->size;
        if (pool_->canGrowInPlace(tailBlock, want)) return true;
        maxFrames = 1;
    } else if (LinkQueue::size() >= capacity()) {
        return false;
    }
    if (pool_->hasSpace(want)) return true;
    if (!mayGrow(maxFrames)) return false;
    while (growPool(want)) {
        if (pool_->hasSpace(want)) return true;
    }
    return false;
}

bool ESBufferQueue::write(const void* data, unsigned len, bool newFrame) {
    if (!data || len == 0 || len > static_cast<unsigned>(INT32_MAX)) return false;
    const int32_t n = static_cast<int32_t>(len);
    ScopedLock lock(&frameMutex_, threadSafe());
    if (newFrame) {
        // A full queue refuses before any pool memory is taken.
        if (LinkQueue::size() >= capacity()) return false;
        RefCountMemBlock* block = allocateGrowing(n, 0);
        if (!block) return false;
        pool_->lockPool();
        std::memcpy(block->data, data, len);
        pool_->unlockPool();
        ESBufferFrame frame;
        frame.block = block;
        const bool wasComplete = tailComplete_.exchange(false);
        if (!appendFrame(frame)) {
            tailComplete_.store(wasComplete);
            releaseBlock(block);
            return false;
        }
        lock.unlock();
        signalNotEmpty();
        return true;
    }

    Node* tail = tail_;
    if (!tail || !tail->value.block) return false;
    RefCountMemBlock* block = tail->value.block;
    const int32_t offset = block->size;
    if (static_cast<int64_t>(offset) + n > INT32_MAX) return false;
    // The tail frame's own block is grown, not whichever block of a shared
    // pool was allocated last.
    RefCountMemBlock* grown = reallocateGrowing(block, offset + n);
    if (!grown) return false;
    pool_->lockPool();
    std::memcpy(grown->data + offset, data, len);
    pool_->unlockPool();
    ScopedLock list(&mutex(), threadSafe());
    tail->value.block = grown;
    return true;
}

void ESBufferQueue::setTailHeader(const ESBufferFrameHeader& header) {
    bool pushed = false;
    {
        ScopedLock lock(&mutex(), threadSafe());
        if (tail_) {
            static_cast<ESBufferFrameHeader&>(tail_->value) = header;
        } else if (LinkQueue::size() < capacity()) {
            ESBufferFrame frame;
            static_cast<ESBufferFrameHeader&>(frame) = header;
            linkAfter(new Node{frame, nullptr, nullptr}, tail_);
            pushed = true;
        }
    }
    if (pushed) signalNotEmpty();
    startMapping(header);
}

bool ESBufferQueue::push(const ESBufferFrame* frame) {
    if (!frame) return false;
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        // The queue holds its own reference from the moment the frame is visible.
        if (frame->block) {
            pool_->lockPool();
            pool_->retainBlock(frame->block);
            pool_->unlockPool();
        }
        if (!appendFrame(*frame)) {
            releaseBlock(frame->block);
            return false;
        }
    }
    signalNotEmpty();
    startMapping(*frame);
    return true;
}

bool ESBufferQueue::writeFrames(const FrameBytes* frames, int count) {
    if (!frames || count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        const FrameBytes& f = frames[i];
        if ((f.headLen && !f.head) || (f.bodyLen && !f.body)) return false;
        const uint64_t n = static_cast<uint64_t>(f.headLen) + f.bodyLen;
        if (n == 0 || n > static_cast<uint64_t>(INT32_MAX)) return false;
    }
    std::vector<RefCountMemBlock*> blocks;
    blocks.reserve(static_cast<size_t>(count));
    auto releaseAll = [&] {
        for (RefCountMemBlock* b : blocks) releaseBlock(b);
    };
    ScopedLock lock(&frameMutex_, threadSafe());
    // Only the consumer runs beside the producer, and it only frees slots:
    // room found here is still there when the frames are linked below.
    if (count > capacity() - LinkQueue::size()) return false;
    for (int i = 0; i < count; ++i) {
        const FrameBytes& f = frames[i];
        const int32_t n = static_cast<int32_t>(f.headLen + f.bodyLen);
        RefCountMemBlock* block = allocateGrowing(n, 0);
        if (!block) {
            releaseAll();
            return false;
        }
        // Growing the arena moves it, so each block is filled right after it
        // was taken, through its current address.
        pool_->lockPool();
        if (f.headLen) std::memcpy(block->data, f.head, f.headLen);
        if (f.bodyLen) std::memcpy(block->data + f.headLen, f.body, f.bodyLen);
        pool_->unlockPool();
        blocks.push_back(block);
    }
    {
        ScopedLock list(&mutex(), threadSafe());
        if (count > capacity() - LinkQueue::size()) {
            list.unlock();
            releaseAll();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            ESBufferFrame frame;
            static_cast<ESBufferFrameHeader&>(frame) = frames[i].header;
            frame.block = blocks[static_cast<size_t>(i)];
            linkAfter(new Node{frame, nullptr, nullptr}, tail_);
        }
        tailComplete_.store(true, std::memory_order_release);
    }
    lock.unlock();
    for (int i = 0; i < count; ++i) {
        startMapping(frames[i].header);
        signalNotEmpty();
    }
    return true;
}

void ESBufferQueue::markEnd() {
    tailComplete_.store(true, std::memory_order_release);
    signalNotEmpty();
}

bool ESBufferQueue::splitTail(int n) {
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        if (!tail_ || LinkQueue::size() >= capacity()) return false;
        RefCountMemBlock* rest = pool_->split(tail_->value.block, n);
        if (!rest) return false;
        ESBufferFrame frame;
        frame.block = rest;
        if (!appendFrame(frame)) {
            releaseBlock(rest);
            return false;
        }
    }
    signalNotEmpty();
    return true;
}

void ESBufferQueue::consumeTail(int n) {
    ScopedLock lock(&frameMutex_, threadSafe());
    RefCountMemBlock* block = tail_ ? tail_->value.block : nullptr;
    if (!block || n <= 0 || n >= block->size) return;
    pool_->lockPool();
    block->data += n;
    pool_->shrinkBlock(block, n);
    pool_->unlockPool();
}

void ESBufferQueue::consumeFront(int n) {
    ScopedLock lock(&frameMutex_, threadSafe());
    RefCountMemBlock* block = head_ ? head_->value.block : nullptr;
    if (!block || n <= 0 || n >= block->size) return;
    pool_->lockPool();
    block->data += n;
    pool_->shrinkBlock(block, n);
    pool_->unlockPool();
}

void ESBufferQueue::shrinkTail(int n) {
    ScopedLock lock(&frameMutex_, threadSafe());
    RefCountMemBlock* block = tail_ ? tail_->value.block : nullptr;
    if (!block || n <= 0 || n >= block->size) return;
    pool_->lockPool();
    pool_->shrinkBlock(block, n);
    pool_->unlockPool();
}

void ESBufferQueue::dropTail() {
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        Node* tail = tail_;
        if (tail) {
            releaseBlock(tail->value.block);
            removeNode(tail);
        }
        tailComplete_.store(true, std::memory_order_release);
        if (!tail) return;
    }
    signalNotFull();
}

int ESBufferQueue::tailSize() {
    ScopedLock lock(&frameMutex_, threadSafe());
    return tail_ && tail_->value.block ? tail_->value.block->size : 0;
}

char* ESBufferQueue::tailData() {
    ScopedLock lock(&frameMutex_, threadSafe());
    return tail_ && tail_->value.block ? tail_->value.block->data : nullptr;
}

int ESBufferQueue::copyMapped(Node* node, ESBufferFrameHeader* out) {
    if (!node || !out) return -1;
    *out = node->value;
    mapTimestamps(out);
    return 0;
}

int ESBufferQueue::tailHeader(ESBufferFrameHeader* out) {
    ScopedLock lock(&frameMutex_, threadSafe());
    return copyMapped(tail_, out);
}

int ESBufferQueue::prevTailHeader(ESBufferFrameHeader* out) {
    ScopedLock lock(&frameMutex_, threadSafe());
    return copyMapped(tail_ ? tail_->prev : nullptr, out);
}

ESBufferQueue::Node* ESBufferQueue::front() const {
    ScopedLock lock(&mutex(), threadSafe());
    return head_;
}

int ESBufferQueue::frontHeader(ESBufferFrameHeader* out) {
    ScopedLock lock(&mutex(), threadSafe());
    return copyMapped(head_, out);
}

int ESBufferQueue::secondHeader(ESBufferFrameHeader* out) {
    // The producer may still be completing that frame's header.
    ScopedLock lock(&frameMutex_, threadSafe());
    ScopedLock list(&mutex(), threadSafe());
    return copyMapped(head_ ? head_->next : nullptr, out);
}

int ESBufferQueue::frontSize() const {
    ScopedLock lock(&mutex(), threadSafe());
    if (!head_) return -1;
    return head_->value.block ? head_->value.block->size : 0;
}

char* ESBufferQueue::frontData() const {
    ScopedLock lock(&mutex(), threadSafe());
    return head_ && head_->value.block ? head_->value.block->data : nullptr;
}

void ESBufferQueue::visitFront(const std::function<void(const char*, int)>& callback) {
    if (!callback) return;
    ScopedLock lock(&mutex(), threadSafe());
    if (!head_) return;
    RefCountMemBlock* block = head_->value.block;
    pool_->lockPool();
    if (block) {
        callback(block->data, block->size);
    } else {
        callback(nullptr, 0);
    }
    pool_->unlockPool();
}

void ESBufferQueue::syncFrontExtra32() {
    ScopedLock lock(&mutex(), threadSafe());
    if (head_ && head_->value.hasExtra32()) frontExtra32_.store(head_->value.extra32());
}

void ESBufferQueue::dropFront() {
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        // A single frame still being written is never dropped.
        if (LinkQueue::size() < 2 && !tailComplete_.load(std::memory_order_acquire)) return;
        Node* node = head_;
        if (!node) return;
        releaseBlock(node->value.block);
        removeNode(node);
    }
    signalNotFull();
}

void ESBufferQueue::dropFrame(Node* node) {
    if (!node) return;
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        // Dropping the frame being written leaves the queue without one.
        if (node == tail_) tailComplete_.store(true, std::memory_order_release);
        releaseBlock(node->value.block);
        removeNode(node);
    }
    signalNotFull();
}

void ESBufferQueue::clear() {
    int removed = 0;
    {
        ScopedLock lock(&frameMutex_, threadSafe());
        while (Node* node = head_) {
            releaseBlock(node->value.block);
            removeNode(node);
            ++removed;
        }
        tailComplete_.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> mapping(mappingMutex_);
        refIn_ = refOut_ = altIn_ = altOut_ = -1;
    }
    for (int i = 0; i < removed; ++i) signalNotFull();
}

int ESBufferQueue::countNormalFrames() {
    ScopedLock lock(&frameMutex_, threadSafe());
    ScopedLock list(&mutex(), threadSafe());
    int n = 0;
    for (Node* p = head_; p; p = p->next) {
        if (p->value.frameType() == ESBufferFrameHeader::kVideo) ++n;
    }
    return n;
}

void ESBufferQueue::dump(const char* name) {
    const char* label = name ? name : "";
    ScopedLock lock(&mutex(), threadSafe());
    Log::print(Log::Verbose, "ESFrames", "-----start %s %d--------\n", label, size());
    pool_->lockPool();
    int index = 0;
    for (Node* p = head_; p; p = p->next) {
        const ESBufferFrame& f = p->value;
        Log::print(
            Log::Verbose, "ESFrames",
            "%3d: PTS:%lld, FrameType:%d, I:%d, VirtualI:%d, DecodeOnlyI:%d, Size:%d, Ref:%d\n",
            ++index, static_cast<long long>(f.pts), static_cast<int>(f.frameType()),
            f.isI() ? 1 : 0, f.isVirtualI() ? 1 : 0, f.isDecodeOnlyI() ? 1 : 0,
            f.block ? f.block->size : 0, f.block ? f.block->refCount : -1);
    }
    pool_->unlockPool();
    Log::print(Log::Verbose, "ESFrames", "-----end %s--------\n", label);
}

void ESBufferQueue::startMapping(const ESBufferFrameHeader& header) {
    if (header.frameType() == ESBufferFrameHeader::kControl) return;
    std::lock_guard<std::mutex> lock(mappingMutex_);
    if (refIn_ == -1) refIn_ = refOut_ = altIn_ = altOut_ = header.pts;
}

void ESBufferQueue::mapTimestamps(ESBufferFrameHeader* header) {
    if (header->frameType() == ESBufferFrameHeader::kControl) return;
    std::lock_guard<std::mutex> lock(mappingMutex_);
    const int64_t window = static_cast<int64_t>(clockRate_) * kWindowSeconds;
    const int64_t p = header->pts;

    // The input restarted near zero shortly before a multiple of 2^27 ticks:
    // continue the output from that multiple.
    const int64_t edge = wrappingAdd(refIn_, window) & ~kWrapMask;
    if (p < refIn_ && p < window && edge != 0 && refIn_ < edge) {
        altOut_ = refOut_;
        altIn_ = refIn_;
        refOut_ = wrappingAdd(wrappingAdd(refOut_, wrappingSub(edge, refIn_)), p);
        refIn_ = p;
    }

    if (window < 0 || distance(p, refIn_) > static_cast<uint64_t>(window)) {
        // A jump: follow the alternative reference.
        header->pts = wrappingAdd(wrappingSub(p, altIn_), altOut_);
        header->dts = wrappingAdd(header->dts, wrappingSub(altOut_, altIn_));
        altOut_ = header->pts;
        altIn_ = p;
    } else {
        header->pts = wrappingSub(wrappingAdd(p, refOut_), refIn_);
        header->dts = wrappingAdd(header->dts, wrappingSub(refOut_, refIn_));
        if (p != refIn_) {
            refOut_ = header->pts;
            refIn_ = p;
        }
    }
}

}  // namespace kutil::container
