/*
 * A fixed-capacity FIFO of equal-sized elements stored in one circular allocation. Writes advance
 * one position and reads another, and a lap flag records that the writer has wrapped while the
 * reader has not. The flag tells full from empty when the positions are equal: set means full,
 * clear means empty. Both counts derive from these three fields, and reads and writes are cut to
 * them, so a short transfer shows up in the return value.
 */
#include "media/avprocess/audio_process_utility/lum_ring_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The one or two regions that hold the next min(n, readable) elements.
size_t readRegions(const LumRingBuffer* b, size_t n, char** first, size_t* firstCount, char** second,
                   size_t* secondCount) {
    const size_t readable = LumRingBuffer_AvailableRead(b);
    const size_t k = n < readable ? n : readable;
    // May be 0, because a position can rest at elementCount until the next move wraps it; the
    // first region is then empty and the second holds all k elements.
    const size_t margin = b->elementCount - b->readPos;
    *first = b->data + b->readPos * b->elementSize;
    if (k > margin) {
        *firstCount = margin;
        *second = b->data;
        *secondCount = k - margin;
    } else {
        *firstCount = k;
        *second = nullptr;
        *secondCount = 0;
    }
    return k;
}

}  // namespace

LumRingBuffer* LumRingBuffer_Create(size_t elementCount, size_t elementSize) {
    if (elementCount == 0 || elementSize == 0) return nullptr;
    // The division rejects a byte size that would overflow size_t; the INT32_MAX bound keeps
    // counts castable to int in LumRingBuffer_MoveReadPos.
    if (elementCount > SIZE_MAX / elementSize || elementCount > static_cast<size_t>(INT32_MAX)) return nullptr;
    auto* b = static_cast<LumRingBuffer*>(std::calloc(1, sizeof(LumRingBuffer)));
    if (!b) return nullptr;
    b->data = static_cast<char*>(std::malloc(elementCount * elementSize));
    if (!b->data) {
        std::free(b);
        return nullptr;
    }
    b->elementCount = elementCount;
    b->elementSize = elementSize;
    LumRingBuffer_Init(b);
    return b;
}

int LumRingBuffer_Init(LumRingBuffer* b) {
    if (!b) return -1;
    b->readPos = 0;
    b->writePos = 0;
    b->differentLap = 0;
    // Rewinding a fresh buffer exposes these zeros as readable elements.
    std::memset(b->data, 0, b->elementCount * b->elementSize);
    return 0;
}

void LumRingBuffer_Free(LumRingBuffer* b) {
    if (!b) return;
    std::free(b->data);
    std::free(b);
}

// With dataPtr given, a contiguous run is not copied: *dataPtr points into the ring, data stays
// untouched, and later writes may overwrite the run. A wrapped run is joined in data, which must
// therefore hold n elements.
size_t LumRingBuffer_Read(LumRingBuffer* b, void** dataPtr, void* data, size_t n) {
    if (!b || !data) return 0;
    char* first;
    char* second;
    size_t firstCount, secondCount;
    const size_t k = readRegions(b, n, &first, &firstCount, &second, &secondCount);
    if (secondCount > 0) {
        auto* out = static_cast<char*>(data);
        std::memcpy(out, first, firstCount * b->elementSize);
        std::memcpy(out + firstCount * b->elementSize, second, secondCount * b->elementSize);
        if (dataPtr) *dataPtr = data;
    } else if (dataPtr) {
        *dataPtr = first;
    } else if (firstCount > 0) {
        std::memcpy(data, first, firstCount * b->elementSize);
    }
    LumRingBuffer_MoveReadPos(b, static_cast<int>(k));
    return k;
}

size_t LumRingBuffer_Write(LumRingBuffer* b, const void* data, size_t n) {
    if (!b || !data) return 0;
    const size_t free = LumRingBuffer_AvailableWrite(b);
    const size_t k = n < free ? n : free;
    size_t rest = k;
    const size_t margin = b->elementCount - b->writePos;
    const auto* in = static_cast<const char*>(data);
    // Cannot happen with the lap flag already set, since the free space then ends at readPos.
    if (k > margin) {
        std::memcpy(b->data + b->writePos * b->elementSize, in, margin * b->elementSize);
        b->writePos = 0;
        rest -= margin;
        b->differentLap = 1;
    }
    if (rest > 0) {
        std::memcpy(b->data + b->writePos * b->elementSize, in + (k - rest) * b->elementSize, rest * b->elementSize);
    }
    b->writePos += rest;
    return k;
}

// Negative n rewinds over free space, making old elements readable again. With 10 elements,
// readPos 8 and n = 5 gives 13, wrapped to 3 with the flag cleared; readPos 2 and n = -4 gives -2,
// wrapped to 8 with it set.
int LumRingBuffer_MoveReadPos(LumRingBuffer* b, int n) {
    if (!b) return 0;
    // Capacities are bounded to INT32_MAX at creation, so these fit an int.
    const int free = static_cast<int>(LumRingBuffer_AvailableWrite(b));
    const int readable = static_cast<int>(LumRingBuffer_AvailableRead(b));
    if (n > readable) n = readable;
    if (n < -free) n = -free;
    int64_t pos = static_cast<int64_t>(b->readPos) + n;
    const auto count = static_cast<int64_t>(b->elementCount);
    if (pos > count) {
        pos -= count;
        b->differentLap = 0;
    }
    if (pos < 0) {
        pos += count;
        b->differentLap = 1;
    }
    b->readPos = static_cast<size_t>(pos);
    return n;
}

size_t LumRingBuffer_AvailableRead(const LumRingBuffer* b) {
    if (!b) return 0;
    // For example, 10 elements, readPos 8 and writePos 3 give 2 + 3 = 5.
    if (b->differentLap) return b->elementCount - b->readPos + b->writePos;
    return b->writePos - b->readPos;
}

size_t LumRingBuffer_AvailableWrite(const LumRingBuffer* b) {
    if (!b) return 0;
    return b->elementCount - LumRingBuffer_AvailableRead(b);
}
