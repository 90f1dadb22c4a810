#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "util/container/link_queue.h"

namespace kutil {

// One block of a RefCountMemPool: a run of arena bytes and its holders.
struct RefCountMemBlock {
    char* data = nullptr;  // into the pool's arena, or into one of its extra slabs
    int32_t size = 0;      // bytes
    int32_t refCount = 0;  // holders; a new block has 1
    int32_t slab = 0;      // the region holding the bytes: 0 the arena, then the slabs
};

// Reference-counted blocks of one contiguous arena (one malloc), for media
// frames: producers write each frame into a block, holders keep it alive by
// reference count, and the last release returns its bytes. Allocation is
// next-fit around the arena like a ring: the search starts at the block
// allocated last and wraps from the arena's end to its start, so space freed
// at the front (old frames) is reused while new frames go behind. The arena
// can grow with realloc; blocks then move with it.
//
// The pool can also grow without moving anything: addSlab adds a further
// region (a slab, one malloc each) behind the arena, up to slabLimit regions
// in all. The search then runs over every region as over one ring, the arena
// first and the slabs in index order, and a block stays where it was put
// until its last release, so holders may keep pointers into the pool while it
// grows. An extra slab whose last block is released goes back to the heap.
//
// The list of the LinkQueue base holds the live blocks in address order
// (region by region, by address within each); a block's identity is the
// address of its list node's value.
//
// Threads (when built thread-safe): poolMutex (outer) guards the arena, the
// cursor and block contents; the list's mutex (inner) guards the links and
// the count. Functions marked "caller holds poolMutex" are for callers that
// took lockPool(); the others lock themselves. Semaphores are signalled after
// the list's mutex is released. Unsafe pools belong to one thread.
class RefCountMemPool : public container::LinkQueue<RefCountMemBlock> {
public:
    // Where findSpace found room: behind `after`, or (atStart) at the start of
    // region `slab`. The new block is linked after `after`, or at the head of
    // the list when that is null.
    struct Position {
        RefCountMemBlock* after = nullptr;
        bool atStart = false;
        int32_t slab = 0;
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

    // Cuts n bytes (0 < n < size) off the end of `block`, which keeps the
    // rest; its holders move its data themselves when they cut the front.
    // Caller holds poolMutex.
    void shrinkBlock(RefCountMemBlock* block, int32_t n);
    // Drops one reference; the last one frees the block. Nothing for a null
    // block. Caller holds poolMutex.
    void releaseBlock(RefCountMemBlock* block);
    void releaseBlockLocked(RefCountMemBlock* block);
    // Adds one reference. Caller holds poolMutex.
    void retainBlock(RefCountMemBlock* block);

    // Enlarges the arena by n bytes (0 doubles it); every block of the arena
    // keeps its offset, their addresses move with the arena (blocks of extra
    // slabs stay). False, and nothing changes, when realloc fails or the
    // pool's bytes would pass 4 GiB.
    bool grow(uint32_t n);

    // Adds a slab of n bytes (0: the arena's size when the pool was made);
    // no block moves. False, and nothing changes, for a pool already of
    // slabLimit regions, a size past 4 GiB in all, or a failed malloc.
    bool addSlab(uint32_t n);
    // Regions the pool may have, the arena included (at least 1, the
    // default: no slab can be added). Lowering it frees no slab.
    void setSlabLimit(int regions);
    int slabLimit() const;
    // Regions now held, the arena included.
    int slabCount() const;
    // Gives back every extra slab that holds no block.
    void releaseEmptySlabs();

    // poolMutex, for callers that read block contents across several calls.
    void lockPool();
    void unlockPool();

    // The block list on standard output: offsets and reference counts.
    void dump();

    // The first region; arenaSize counts the bytes of every region.
    char* arena() const { return arena_; }
    uint32_t arenaSize() const { return totalSize_.load(); }
    // The bytes of every live block: at least what the blocks of any one
    // holder add up to, so a holder that needs no exact figure below a bound
    // learns it without walking its blocks. Any thread.
    int64_t liveBytes() const { return liveBytes_.load(std::memory_order_relaxed); }
    // The arena's size when the pool was made: the step slabs are cut in.
    uint32_t firstSize() const { return firstSize_; }
    RefCountMemBlock* cursor() const { return cursor_; }
    bool poolThreadSafe() const { return poolThreadSafe_; }

private:
    using Node = container::LinkQueue<RefCountMemBlock>::Node;
    static Node* nodeOf(RefCountMemBlock* block);
    RefCountMemBlock* first() const;
    RefCountMemBlock* nextOf(RefCountMemBlock* block) const;
    RefCountMemBlock* prevOf(RefCountMemBlock* block) const;
    int64_t freeAfter(RefCountMemBlock* block) const;
    // Bytes and base of region i (0 for a slab given back).
    char* regionBase(int32_t i) const;
    uint32_t regionSize(int32_t i) const;
    // The regions passed between list neighbours `from` and `to` (either null:
    // the list's start or end): whole empty regions, then the start of
    // `to`'s region. Success fills `out`.
    bool findBetween(RefCountMemBlock* from, RefCountMemBlock* to, int32_t n, Position* out) const;
    void freeSlab(size_t i);
    bool canGrowInPlaceUnlocked(RefCountMemBlock* block, int32_t n) const;
    // Links a new block at `pos`; null when the list is full.
    RefCountMemBlock* insertBlock(const Position& pos, char* data, int32_t size, int32_t slab);
    void unlinkAndFree(RefCountMemBlock* block);

    const bool poolThreadSafe_;
    // Outer lock of the pool when poolThreadSafe_.
    mutable std::mutex poolMutex_;
    // Guarded by poolMutex_: the block allocated or moved last (null when the
    // pool holds no block), the arena and its size, the slabs, the bytes of
    // every region, the slab limit and the blocks' fields.
    RefCountMemBlock* cursor_ = nullptr;
    char* arena_ = nullptr;  // malloc'd, owned
    uint32_t arenaSize_ = 0;
    uint32_t firstSize_ = 0;
    // Every region's bytes; written under poolMutex_, read without it.
    std::atomic<uint32_t> totalSize_{0};
    // The sizes of the live blocks added up; as totalSize_.
    std::atomic<int64_t> liveBytes_{0};
    // The regions after the arena; slabs_[i] is region i + 1. A slab given
    // back leaves a hole (null base) that the next addSlab fills, so the
    // regions of live blocks keep their indices; holes at the end are dropped.
    struct Slab {
        char* base = nullptr;  // malloc'd, owned
        uint32_t size = 0;
        int32_t blocks = 0;    // live blocks in it
    };
    std::vector<Slab> slabs_;
    int slabLimit_ = 1;
    // List nodes of released blocks, kept for the next blocks (frames come
    // and go at a steady rate); guarded by poolMutex_, owned.
    std::vector<Node*> spareNodes_;
};

}  // namespace kutil
