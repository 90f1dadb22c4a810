/*
 * Hands out runs of bytes from an arena and optional extra slabs; free space is not recorded but
 * measured as the gaps between listed blocks. An allocation gets a position from findSpace and a
 * list node from insertBlock, then moves cursor_, where the next search starts. Releases count
 * refCount down, and the last one ends in unlinkAndFree, which may also give a slab back. The gap
 * arithmetic needs the list in address order, so a new block must be linked exactly where its
 * bytes lie. poolMutex_ is taken before the list's mutex, not after it.
 */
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
    : LinkQueue(capacity, threadSafe), poolThreadSafe_(threadSafe), firstSize_(arenaSize) {
    // One byte is taken for size 0 because malloc(0) may return null; arenaSize_ still says 0.
    // After a failed malloc arenaSize_ is 0 too, while firstSize_ keeps the requested size for
    // addSlab.
    arena_ = static_cast<char*>(std::malloc(arenaSize == 0 ? 1 : arenaSize));
    if (arena_) arenaSize_ = arenaSize;
    totalSize_.store(arenaSize_);
}

namespace {
// Bound on spareNodes_; nodes released beyond it are deleted.
constexpr size_t kMaxSpareBlockNodes = 256;
}  // namespace

RefCountMemPool::~RefCountMemPool() {
    std::free(arena_);
    // Holes have a null base, which free ignores.
    for (Slab& slab : slabs_) std::free(slab.base);
    for (Node* n : spareNodes_) delete n;
}

RefCountMemPool::Node* RefCountMemPool::nodeOf(RefCountMemBlock* block) {
    // The block is the first member of its list node.
    static_assert(std::is_standard_layout_v<Node>);
    // The cast below needs value at offset 0; a member placed before it in Node must stop the
    // build.
    static_assert(offsetof(Node, value) == 0);
    return reinterpret_cast<Node*>(block);
}

// Like nextOf and prevOf, reads the links without the list's mutex: insertBlock and unlinkAndFree
// change them under poolMutex_, which the caller holds.
RefCountMemBlock* RefCountMemPool::first() const { return head_ ? &head_->value : nullptr; }

RefCountMemBlock* RefCountMemPool::nextOf(RefCountMemBlock* block) const {
    Node* next = nodeOf(block)->next;
    return next ? &next->value : nullptr;
}

RefCountMemBlock* RefCountMemPool::prevOf(RefCountMemBlock* block) const {
    Node* prev = nodeOf(block)->prev;
    return prev ? &prev->value : nullptr;
}

char* RefCountMemPool::regionBase(int32_t i) const {
    return i == 0 ? arena_ : slabs_[static_cast<size_t>(i - 1)].base;
}

uint32_t RefCountMemPool::regionSize(int32_t i) const {
    return i == 0 ? arenaSize_ : slabs_[static_cast<size_t>(i - 1)].size;
}

// In a region of 1000 bytes, a block at offset 100 with 50 bytes has 250 free behind it if the
// next block starts at 400, and 850 if it is the region's last.
int64_t RefCountMemPool::freeAfter(RefCountMemBlock* block) const {
    const char* end = block->data + block->size;
    RefCountMemBlock* next = nextOf(block);
    // A neighbour in another region does not bound this one.
    const char* limit = next && next->slab == block->slab ? next->data
                                                          : regionBase(block->slab) + regionSize(block->slab);
    return limit - end;
}

bool RefCountMemPool::findBetween(RefCountMemBlock* from, RefCountMemBlock* to, int32_t n, Position* out) const {
    const int32_t regions = static_cast<int32_t>(slabs_.size()) + 1;
    const int32_t firstRegion = from ? from->slab + 1 : 0;
    const int32_t lastRegion = to ? to->slab : regions;  // exclusive
    // Regions between the two neighbours hold no block.
    for (int32_t r = firstRegion; r < lastRegion; ++r) {
        // The base test skips holes and an arena that was not obtained; their size 0 would
        // otherwise satisfy n = 0.
        if (regionBase(r) && regionSize(r) >= static_cast<uint32_t>(n)) {
            *out = Position{from, true, r};
            return true;
        }
    }
    // The start of the region of `to` is a gap only if `from` lies elsewhere. Within one region,
    // freeAfter(from) already measured the space between them.
    if (to && (!from || from->slab != to->slab) && to->data - regionBase(to->slab) >= n) {
        *out = Position{from, true, to->slab};
        return true;
    }
    return false;
}

bool RefCountMemPool::findSpace(int32_t n, Position* out) const {
    if (n < 0 || !out) return false;
    if (!head_) return findBetween(nullptr, nullptr, n, out);
    // Without a cursor the search starts at the list's head. From there it tries the gap behind
    // each block, then the regions passed on the way to the next one.
    RefCountMemBlock* start = cursor_ ? cursor_ : first();
    RefCountMemBlock* q = start;
    for (;;) {
        if (freeAfter(q) >= n) {
            *out = Position{q, false, q->slab};
            return true;
        }
        RefCountMemBlock* next = nextOf(q);
        if (next) {
            if (findBetween(q, next, n, out)) return true;
        } else {
            // The ring wraps from the last region's end to the arena start.
            if (findBetween(q, nullptr, n, out)) return true;
            next = first();
            if (findBetween(nullptr, next, n, out)) return true;
        }
        // Every gap has been tried once.
        if (next == start) return false;
        q = next;
    }
}

// The lock is dropped on return, so in a shared pool the space may be gone by the time the caller
// allocates; allocateLocked's result must still be checked.
bool RefCountMemPool::hasSpace(int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    Position pos;
    return findSpace(n, &pos);
}

// n equal to the current size needs 0 further bytes and succeeds. A smaller n fails, so reallocate
// shrinks by moving to a new block.
bool RefCountMemPool::canGrowInPlaceUnlocked(RefCountMemBlock* block, int32_t n) const {
    if (!block || n < block->size) return false;
    return freeAfter(block) >= static_cast<int64_t>(n) - block->size;
}

bool RefCountMemPool::canGrowInPlace(RefCountMemBlock* block, int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return canGrowInPlaceUnlocked(block, n);
}

// Caller holds poolMutex_, which guards spareNodes_, slabs_ and the position. The list's mutex is
// taken here only for the count and the links.
RefCountMemBlock* RefCountMemPool::insertBlock(const Position& pos, char* data, int32_t size, int32_t slab) {
    ScopedLock lock(&mutex(), threadSafe());
    if (LinkQueue::size() >= capacity()) return nullptr;
    Node* node;
    if (!spareNodes_.empty()) {
        node = spareNodes_.back();
        // Overwrites the whole node, so no links or count survive from its previous block.
        spareNodes_.pop_back();
        *node = Node{RefCountMemBlock{data, size, 1, slab}, nullptr, nullptr};
    } else {
        node = new Node{RefCountMemBlock{data, size, 1, slab}, nullptr, nullptr};
    }
    linkAfter(node, pos.after ? nodeOf(pos.after) : nullptr);
    lock.unlock();
    liveBytes_.fetch_add(size, std::memory_order_relaxed);
    // Counted per slab so that unlinkAndFree knows when the last block is gone; the arena, region
    // 0, needs no count.
    if (slab > 0) ++slabs_[static_cast<size_t>(slab - 1)].blocks;
    if (auto s = notEmptySemaphore()) s->notifyOne();
    return &node->value;
}

// The caller must have moved cursor_ off this block already, because the node is recycled or
// deleted here.
void RefCountMemPool::unlinkAndFree(RefCountMemBlock* block) {
    Node* node = nodeOf(block);
    const int32_t slab = block->slab;
    liveBytes_.fetch_sub(block->size, std::memory_order_relaxed);
    {
        ScopedLock lock(&mutex(), threadSafe());
        unlink(node);
    }
    // No holder is left in an extra slab without blocks: its bytes go back.
    if (slab > 0 && --slabs_[static_cast<size_t>(slab - 1)].blocks == 0) freeSlab(static_cast<size_t>(slab - 1));
    if (spareNodes_.size() < kMaxSpareBlockNodes) {
        spareNodes_.push_back(node);
    } else {
        delete node;
    }
    // Notified after the list's mutex is released, so a woken waiter does not run straight into
    // it.
    if (auto s = notFullSemaphore()) s->notifyOne();
}

RefCountMemBlock* RefCountMemPool::allocate(int32_t n) {
    Position pos;
    if (!findSpace(n, &pos)) return nullptr;
    char* data = pos.atStart ? regionBase(pos.slab) : pos.after->data + pos.after->size;
    RefCountMemBlock* block = insertBlock(pos, data, n, pos.slab);
    // A refused insert leaves the cursor alone, so the next search starts where this one did.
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
        // Adds the difference to the old size, so it must come before size is overwritten.
        liveBytes_.fetch_add(n - block->size, std::memory_order_relaxed);
        block->size = n;
        return block;
    }
    RefCountMemBlock* moved = allocate(n);
    if (!moved) return nullptr;
    std::memcpy(moved->data, block->data, static_cast<size_t>(block->size < n ? block->size : n));
    // Takes the count before the old block loses one. With two references the new block gets 2 and
    // the old one stays alive with 1, its bytes still in use.
    moved->refCount = block->refCount;
    // No cursor repair is needed as in releaseBlock: allocate has just set cursor_ to the new
    // block.
    if (--block->refCount <= 0) unlinkAndFree(block);
    return moved;
}

RefCountMemBlock* RefCountMemPool::reallocateLocked(RefCountMemBlock* block, int32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return reallocate(block, n);
}

// Here n is the number of bytes to add, not the new size. If the block has to move, cursor_
// follows it.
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
    // Inserted before the block is cut, so a full list returns null with the block unchanged.
    // Splitting 100 bytes at 30 adds 70 to liveBytes_ here and takes 70 off below, so the total
    // stays the same.
    RefCountMemBlock* rest =
        insertBlock(Position{block, false, block->slab}, block->data + n, block->size - n, block->slab);
    if (!rest) return nullptr;
    liveBytes_.fetch_sub(block->size - n, std::memory_order_relaxed);  // now counted in `rest`
    block->size = n;
    // The rest lies last in address order, so the next search starts from the free space behind
    // it.
    if (cursor_ == block) cursor_ = rest;
    return rest;
}

// n is the number of bytes to cut, not the size to keep. A cut of the whole block is ignored; only
// a release removes a block.
void RefCountMemPool::shrinkBlock(RefCountMemBlock* block, int32_t n) {
    if (!block || n <= 0 || n >= block->size) return;
    block->size -= n;
    liveBytes_.fetch_sub(n, std::memory_order_relaxed);
}

void RefCountMemPool::releaseBlock(RefCountMemBlock* block) {
    if (!block || !cursor_) return;
    if (--block->refCount > 0) return;
    // Runs before the unlink because it reads the block's links. The previous block is preferred,
    // since the released bytes join the gap behind it; a released head hands the cursor to the
    // tail. Only the last block leaves it null.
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

// refCount is a plain integer, so in a shared pool an increment without poolMutex_ could be lost.
void RefCountMemPool::retainBlock(RefCountMemBlock* block) {
    if (block) ++block->refCount;
}

bool RefCountMemPool::grow(uint32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    if (n == 0) n = arenaSize_;
    // Summed in 64 bits, since a 32-bit sum could wrap and pass the test.
    if (n == 0 || static_cast<uint64_t>(totalSize_.load()) + n > UINT32_MAX) return false;
    // Offsets, not old addresses: the old arena's addresses are dead after a
    // realloc that moved it. Blocks of the extra slabs stay where they are.
    std::vector<size_t> offsets;
    offsets.reserve(static_cast<size_t>(LinkQueue::size()));
    // The arena's blocks come first in the list, so the walk can end at the first slab block. The
    // loop after realloc visits the same blocks in the same order, which keeps offsets[i] matched
    // to them.
    for (Node* p = head_; p && p->value.slab == 0; p = p->next)
        offsets.push_back(static_cast<size_t>(p->value.data - arena_));
    // If the constructor got no arena, arena_ is null and realloc acts as malloc. On failure the
    // old arena stays valid and no field has changed yet.
    char* bigger = static_cast<char*>(std::realloc(arena_, static_cast<size_t>(arenaSize_) + n));
    if (!bigger) return false;
    arena_ = bigger;
    arenaSize_ += n;
    totalSize_.fetch_add(n);
    size_t i = 0;
    for (Node* p = head_; p && p->value.slab == 0; p = p->next) p->value.data = arena_ + offsets[i++];
    return true;
}

bool RefCountMemPool::addSlab(uint32_t n) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    if (n == 0) n = firstSize_;
    if (n == 0 || static_cast<uint64_t>(totalSize_.load()) + n > UINT32_MAX) return false;
    // hole equal to slabs_.size() means none was found. With slabs A, hole, C the count reaches 3
    // regions and hole is 1, so the new slab becomes region 2 and C remains region 3.
    size_t hole = slabs_.size();
    int regions = 1;
    for (size_t i = 0; i < slabs_.size(); ++i) {
        if (slabs_[i].base) {
            ++regions;
        } else if (hole == slabs_.size()) {
            hole = i;
        }
    }
    if (regions >= slabLimit_) return false;
    char* base = static_cast<char*>(std::malloc(n));
    if (!base) return false;
    if (hole == slabs_.size()) slabs_.emplace_back();
    // Starts with no blocks and stays until one has come and gone, or until releaseEmptySlabs.
    slabs_[hole] = Slab{base, n, 0};
    totalSize_.fetch_add(n);
    return true;
}

// Caller holds poolMutex_ and has made sure no block lies in the slab. Holes in the middle remain,
// because live blocks store their region index.
void RefCountMemPool::freeSlab(size_t i) {
    std::free(slabs_[i].base);
    totalSize_.fetch_sub(slabs_[i].size);
    slabs_[i] = Slab{};
    while (!slabs_.empty() && !slabs_.back().base) slabs_.pop_back();
}

void RefCountMemPool::releaseEmptySlabs() {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    for (size_t i = slabs_.size(); i-- > 0;) {
        if (slabs_[i].base && slabs_[i].blocks == 0) freeSlab(i);
    }
}

void RefCountMemPool::setSlabLimit(int regions) {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    // The arena counts as a region, so 1 is the lowest meaningful limit.
    slabLimit_ = regions < 1 ? 1 : regions;
}

int RefCountMemPool::slabLimit() const {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    return slabLimit_;
}

int RefCountMemPool::slabCount() const {
    ScopedLock lock(&poolMutex_, poolThreadSafe_);
    int regions = 1;
    for (const Slab& slab : slabs_) regions += slab.base ? 1 : 0;
    return regions;
}

// poolMutex_ is a plain std::mutex: a thread holding it must not call the methods that lock it
// themselves, such as allocateLocked, split or grow, or it deadlocks.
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
    // Offsets run on across the regions, as if they lay end to end.
    std::vector<long long> regionStart(slabs_.size() + 1, 0);
    // Holes add 0. With an arena of 1000 bytes, a block 20 bytes into the first slab is printed as
    // starting at 1020.
    for (size_t i = 1; i < regionStart.size(); ++i)
        regionStart[i] = regionStart[i - 1] + regionSize(static_cast<int32_t>(i - 1));
    for (Node* p = head_; p; p = p->next) {
        const RefCountMemBlock& b = p->value;
        long long start = regionStart[static_cast<size_t>(b.slab)] + (b.data - regionBase(b.slab));
        std::snprintf(item, sizeof item, "%s%p(%lld, %lld)&%d", p == head_ ? "" : "->",
                      static_cast<void*>(p), start, start + b.size, b.refCount);
        line += item;
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kutil
