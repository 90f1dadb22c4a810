#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "util/container/link_queue.h"

namespace kutil {

// One block of a RefCountMemPool: a run of arena bytes and its holders.
struct RefCountMemBlock {
    char* data = nullptr;  // into the pool's arena
    int32_t size = 0;      // bytes
    int32_t refCount = 0;  // holders; a new block has 1
};

// Reference-counted blocks of one contiguous arena (one malloc), for media
// frames: producers write each frame into a block, holders keep it alive by
// reference count, and the last release returns its bytes. Allocation is
// next-fit around the arena like a ring: the search starts at the block
// allocated last and wraps from the arena's end to its start, so space freed
// at the front (old frames) is reused while new frames go behind. The arena
// can grow with realloc; blocks then move with it.
//
// The list of the LinkQueue base holds the live blocks in address order; a
// block's identity is the address of its list node's value.
//
// Threads (when built thread-safe): poolMutex (outer) guards the arena, the
// cursor and block contents; the list's mutex (inner) guards the links and
// the count. Functions marked "caller holds poolMutex" are for callers that
// took lockPool(); the others lock themselves. Semaphores are signalled after
// the list's mutex is released. Unsafe pools belong to one thread.
class RefCountMemPool : public container::LinkQueue<RefCountMemBlock> {
public:
    // Where findSpace found room: after `after`, or at the arena start.
    struct Position {
        RefCountMemBlock* after = nullptr;
        bool atStart = false;
    };

    // capacity <= 0: any number of blocks. When the arena cannot be taken the
    // pool has no space until grow succeeds.
    RefCountMemPool(uint32_t arenaSize, bool threadSafe, int capacity = 0);
    ~RefCountMemPool() override;

    // A block of n bytes with one reference, or null when there is no room
    // (or the block list is full). Caller holds poolMutex.
    RefCountMemBlock* allocate(int32_t n);
    RefCountMemBlock* allocateLocked(int32_t n);

    // The next-fit search for n bytes. Caller holds poolMutex.
    bool findSpace(int32_t n, Position* out) const;
    bool hasSpace(int32_t n);
    // Whether `block` can grow to n bytes where it is (n below its size: false).
    bool canGrowInPlace(RefCountMemBlock* block, int32_t n);

    // Resizes a block to n bytes: in place when the space behind it is free,
    // else into a new block (content and reference count copied; the old block
    // loses one reference). Null on failure, the block unchanged. Caller
    // holds poolMutex.
    RefCountMemBlock* reallocate(RefCountMemBlock* block, int32_t n);
    RefCountMemBlock* reallocateLocked(RefCountMemBlock* block, int32_t n);
    // Grows the block allocated last by n bytes; null without one.
    RefCountMemBlock* reallocateCursor(int32_t n);

    // Cuts `block` after n bytes (clipped to its size): the block keeps the
    // first n, and a new block with one reference holds the rest and is
    // returned. Null for a null block or a refused insert.
    RefCountMemBlock* split(RefCountMemBlock* block, int32_t n);

    // Drops one reference; the last one frees the block. Nothing for a null
    // block. Caller holds poolMutex.
    void releaseBlock(RefCountMemBlock* block);
    void releaseBlockLocked(RefCountMemBlock* block);
    // Adds one reference. Caller holds poolMutex.
    void retainBlock(RefCountMemBlock* block);

    // Enlarges the arena by n bytes (0 doubles it); every block keeps its
    // offset, their addresses move with the arena. False, and nothing
    // changes, when realloc fails or the size would pass 4 GiB.
    bool grow(uint32_t n);

    // poolMutex, for callers that read block contents across several calls.
    void lockPool();
    void unlockPool();

    // The block list on standard output: offsets and reference counts.
    void dump();

    char* arena() const { return arena_; }
    uint32_t arenaSize() const { return arenaSize_; }
    RefCountMemBlock* cursor() const { return cursor_; }
    bool poolThreadSafe() const { return poolThreadSafe_; }

private:
    using Node = container::LinkQueue<RefCountMemBlock>::Node;
    static Node* nodeOf(RefCountMemBlock* block);
    RefCountMemBlock* first() const;
    RefCountMemBlock* nextOf(RefCountMemBlock* block) const;
    RefCountMemBlock* prevOf(RefCountMemBlock* block) const;
    bool isLast(RefCountMemBlock* block) const;
    int64_t freeAfter(RefCountMemBlock* block) const;
    int64_t freeBeforeFirst() const;
    bool canGrowInPlaceUnlocked(RefCountMemBlock* block, int32_t n) const;
    // Links a new block at `pos`; null when the list is full.
    RefCountMemBlock* insertBlock(const Position& pos, char* data, int32_t size);
    void unlinkAndFree(RefCountMemBlock* block);

    const bool poolThreadSafe_;
    // Outer lock of the pool when poolThreadSafe_.
    mutable std::mutex poolMutex_;
    // Guarded by poolMutex_: the block allocated or moved last (null when the
    // pool holds no block), the arena and its size, and the blocks' fields.
    RefCountMemBlock* cursor_ = nullptr;
    char* arena_ = nullptr;  // malloc'd, owned
    uint32_t arenaSize_ = 0;
    // List nodes of released blocks, kept for the next blocks (frames come
    // and go at a steady rate); guarded by poolMutex_, owned.
    std::vector<Node*> spareNodes_;
};

}  // namespace kutil
