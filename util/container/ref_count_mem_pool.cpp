#include "util/container/ref_count_mem_pool.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace kutil {

using threads::ScopedLock;

RefCountMemPool::RefCountMemPool(uint32_t arenaSize, bool threadSafe, int capacity)
    : LinkQueue(capacity, threadSafe), poolThreadSafe_(threadSafe) {
    arena_ = static_cast<char*>(std::malloc(arenaSize == 0 ? 1 : arenaSize));
    if (arena_) arenaSize_ = arenaSize;
}

namespace {
constexpr size_t kMaxSpareBlockNodes = 256;
}  // namespace

RefCountMemPool::~RefCountMemPool() {
    std::free(arena_);
    for (Node* n : spareNodes_) delete n;
}

RefCountMemPool::Node* RefCountMemPool::nodeOf(RefCountMemBlock* block) {
    // The block is the first member of its list node.
    static_assert(std::is_standard_layout_v<Node>);
    static_assert(offsetof(Node, value) == 0);
    return reinterpret_cast<Node*>(block);
}

RefCountMemBlock* RefCountMemPool::first() const { return head_ ? &head_->value : nullptr; }

RefCountMemBlock* RefCountMemPool::nextOf(RefCountMemBlock* block) const {
    Node* next = nodeOf(block)->next;
    return next ? &next->value : nullptr;
}

RefCountMemBlock* RefCountMemPool::prevOf(RefCountMemBlock* block) const {
    Node* prev = nodeOf(block)->prev;
    return prev ? &prev->value : nullptr;
}

bool RefCountMemPool::isLast(RefCountMemBlock* block) const {
    return nodeOf(block)->next == nullptr;
}

int64_t RefCountMemPool::freeAfter(RefCountMemBlock* block) const {
    const char* end = block->data + block->size;
    RefCountMemBlock* next = nextOf(block);
    const char* limit = next ? next->data : arena_ + arenaSize_;
    return limit - end;
}

int64_t RefCountMemPool::freeBeforeFirst() const {
    RefCountMemBlock* head = first();
    return head ? head->data - arena_ : static_cast<int64_t>(arenaSize_);
}

bool RefCountMemPool::findSpace(int32_t n, Position* out) const {
    if (n < 0 || !out) return false;
    if (!head_ && !cursor_) {
        if (static_cast<uint32_t>(n) > arenaSize_) return false;
        *out = Position{nullptr, true};
        return true;
    }
    RefCountMemBlock* start = cursor_ ? cursor_ : first();
    RefCountMemBlock* q = start;
    for (;;) {
        RefCountMemBlock* next;
        if (isLast(q)) {
            if (freeAfter(q) >= n) {
                *out = Position{q, false};
                return true;
            }
            if (freeBeforeFirst() >= n) {
                *out = Position{nullptr, true};
                return true;
            }
            next = first();
        } else {
            next = nextOf(q);
            if (freeAfter(q) >= n) {
                *out = Position{q, false};
                return true;
            }
        }
        // Every gap has been tried once.
        if (next == start) return false;
        q = next;
    }
}

bool RefCountMemPool::hasSpace(int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    Position pos;
    return findSpace(n, &pos);
}

bool RefCountMemPool::canGrowInPlaceUnlocked(RefCountMemBlock* block, int32_t n) const {
    if (!block || n < block->size) return false;
    return freeAfter(block) >= static_cast<int64_t>(n) - block->size;
}

bool RefCountMemPool::canGrowInPlace(RefCountMemBlock* block, int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return canGrowInPlaceUnlocked(block, n);
}

RefCountMemBlock* RefCountMemPool::insertBlock(const Position& pos, char* data, int32_t size) {
    ScopedLock lock(&mutex(), threadSafe());
    if (LinkQueue::size() >= capacity()) return nullptr;
    Node* node;
    if (!spareNodes_.empty()) {
        node = spareNodes_.back();
        spareNodes_.pop_back();
        *node = Node{RefCountMemBlock{data, size, 1}, nullptr, nullptr};
    } else {
        node = new Node{RefCountMemBlock{data, size, 1}, nullptr, nullptr};
    }
    linkAfter(node, pos.atStart ? nullptr : nodeOf(pos.after));
    lock.unlock();
    if (auto s = notEmptySemaphore()) s->notifyOne();
    return &node->value;
}

void RefCountMemPool::unlinkAndFree(RefCountMemBlock* block) {
    Node* node = nodeOf(block);
    {
        ScopedLock lock(&mutex(), threadSafe());
        unlink(node);
    }
    if (spareNodes_.size() < kMaxSpareBlockNodes) {
        spareNodes_.push_back(node);
    } else {
        delete node;
    }
    if (auto s = notFullSemaphore()) s->notifyOne();
}

RefCountMemBlock* RefCountMemPool::allocate(int32_t n) {
    Position pos;
    if (!findSpace(n, &pos)) return nullptr;
    char* data = pos.atStart ? arena_ : pos.after->data + pos.after->size;
    RefCountMemBlock* block = insertBlock(pos, data, n);
    if (block) cursor_ = block;
    return block;
}

RefCountMemBlock* RefCountMemPool::allocateLocked(int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return allocate(n);
}

RefCountMemBlock* RefCountMemPool::reallocate(RefCountMemBlock* block, int32_t n) {
    if (!block) return nullptr;
    if (canGrowInPlaceUnlocked(block, n)) {
        block->size = n;
        return block;
    }
    RefCountMemBlock* moved = allocate(n);
    if (!moved) return nullptr;
    std::memcpy(moved->data, block->data, static_cast<size_t>(block->size < n ? block->size : n));
    moved->refCount = block->refCount;
    if (--block->refCount <= 0) unlinkAndFree(block);
    return moved;
}

RefCountMemBlock* RefCountMemPool::reallocateLocked(RefCountMemBlock* block, int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return reallocate(block, n);
}

RefCountMemBlock* RefCountMemPool::reallocateCursor(int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    if (!cursor_) return nullptr;
    return reallocate(cursor_, cursor_->size + n);
}

RefCountMemBlock* RefCountMemPool::split(RefCountMemBlock* block, int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    if (!block) return nullptr;
    if (n > block->size) n = block->size;
    if (n < 0) n = 0;
    RefCountMemBlock* rest = insertBlock(Position{block, false}, block->data + n, block->size - n);
    if (!rest) return nullptr;
    block->size = n;
    if (cursor_ == block) cursor_ = rest;
    return rest;
}

void RefCountMemPool::releaseBlock(RefCountMemBlock* block) {
    if (!block || !cursor_) return;
    if (--block->refCount > 0) return;
    if (block == cursor_) {
        if (!prevOf(block) && !nextOf(block)) {
            cursor_ = nullptr;
        } else {
            RefCountMemBlock* prev = prevOf(block);
            cursor_ = prev ? prev : &tail_->value;
        }
    }
    unlinkAndFree(block);
}

void RefCountMemPool::releaseBlockLocked(RefCountMemBlock* block) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    releaseBlock(block);
}

void RefCountMemPool::retainBlock(RefCountMemBlock* block) {
    if (block) ++block->refCount;
}

bool RefCountMemPool::grow(uint32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    if (n == 0) n = arenaSize_;
    if (n == 0 || static_cast<uint64_t>(arenaSize_) + n > UINT32_MAX) return false;
    // Offsets, not old addresses: the old arena's addresses are dead after a
    // realloc that moved it.
    std::vector<size_t> offsets;
    offsets.reserve(static_cast<size_t>(LinkQueue::size()));
    for (Node* p = head_; p; p = p->next)
        offsets.push_back(static_cast<size_t>(p->value.data - arena_));
    char* bigger = static_cast<char*>(std::realloc(arena_, static_cast<size_t>(arenaSize_) + n));
    if (!bigger) return false;
    arena_ = bigger;
    arenaSize_ += n;
    size_t i = 0;
    for (Node* p = head_; p; p = p->next) p->value.data = arena_ + offsets[i++];
    return true;
}

void RefCountMemPool::lockPool() {
    if (poolThreadSafe_) poolMutex_.lock();
}

void RefCountMemPool::unlockPool() {
    if (poolThreadSafe_) poolMutex_.unlock();
}

void RefCountMemPool::dump() {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    std::string line = "RefCountMemPool: ";
    char item[96];
    for (Node* p = head_; p; p = p->next) {
        const RefCountMemBlock& b = p->value;
        long long start = b.data - arena_;
        std::snprintf(item, sizeof item, "%s%p(%lld, %lld)&%d", p == head_ ? "" : "->",
                      static_cast<void*>(p), start, start + b.size, b.refCount);
        line += item;
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kutil
