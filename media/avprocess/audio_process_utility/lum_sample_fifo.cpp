/*
 * Keeps 16-bit samples in a circular array, with a read position, a write position and a wrap flag
 * that together give the fill level. Writes and reads split into at most two copies where the run
 * crosses the end of the storage. Regions looks without consuming, MoveRead shifts the read
 * position without copying, and ReadPointer joins the two, using the scratch array for a split
 * run. Nothing here locks, so calls on one FIFO must not overlap.
 */
#include "media/avprocess/audio_process_utility/lum_sample_fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Scratch for handing out a wrapped region as one block (not used by the engines).
constexpr int kScratchSamples = 1024;

struct LumSampleFifo {
    int readPosition;
    int writePosition;
    int capacity;
    int elementSize;
    int wrapped;  // the stored samples run past the end of the storage
    int16_t* storage;
    int16_t scratch[kScratchSamples];
};

namespace {

// The flag settles the case of equal positions: clear means empty, set means full. With capacity
// 8, read position 6, write position 2 and the flag set, 8 - 6 + 2 = 4 samples are stored.
int stored(const LumSampleFifo& f) {
    return f.wrapped ? f.capacity - f.readPosition + f.writePosition : f.writePosition - f.readPosition;
}

}  // namespace

LumSampleFifo* LumSampleFifo_Create(int capacity) {
    if (capacity <= 0) return nullptr;
    // Zeroed memory is already the empty state: both positions 0 and the flag clear.
    auto* f = static_cast<LumSampleFifo*>(std::calloc(1, sizeof(LumSampleFifo)));
    if (!f) return nullptr;
    f->storage = static_cast<int16_t*>(std::calloc(static_cast<size_t>(capacity), sizeof(int16_t)));
    if (!f->storage) {
        std::free(f);
        return nullptr;
    }
    f->capacity = capacity;
    f->elementSize = 2;
    return f;
}

int LumSampleFifo_Free(LumSampleFifo* fifo) {
    if (!fifo) return -1;
    std::free(fifo->storage);
    std::free(fifo);
    return 0;
}

int LumSampleFifo_Write(LumSampleFifo* fifo, const int16_t* in, int n) {
    if (!fifo || !in || n <= 0) return 0;
    LumSampleFifo& f = *fifo;
    const int count = std::min(n, f.capacity - stored(f));
    const int first = std::min(count, f.capacity - f.writePosition);
    std::memcpy(f.storage + f.writePosition, in, sizeof(int16_t) * static_cast<size_t>(first));
    // Copies nothing unless the run passes the end; the rest then goes to the front.
    std::memcpy(f.storage, in + first, sizeof(int16_t) * static_cast<size_t>(count - first));
    f.writePosition += count;
    // A write ending exactly at the end also wraps, so the position stays below the capacity.
    if (f.writePosition >= f.capacity) {
        f.writePosition -= f.capacity;
        f.wrapped = 1;
    }
    return count;
}

// Returns 0 even when Write cuts the input short; only bad arguments give -1.
int LumSampleFifo_WriteAll(LumSampleFifo* fifo, const int16_t* in, int n) {
    if (!fifo || !in || n < 0) return -1;
    LumSampleFifo_Write(fifo, in, n);
    return 0;
}

int LumSampleFifo_Read(LumSampleFifo* fifo, int16_t* out, int n) {
    if (!fifo || !out || n <= 0) return 0;
    LumSampleFifo& f = *fifo;
    const int count = std::min(n, stored(f));
    const int first = std::min(count, f.capacity - f.readPosition);
    std::memcpy(out, f.storage + f.readPosition, sizeof(int16_t) * static_cast<size_t>(first));
    std::memcpy(out + first, f.storage, sizeof(int16_t) * static_cast<size_t>(count - first));
    f.readPosition += count;
    if (f.readPosition >= f.capacity) {
        f.readPosition -= f.capacity;
        f.wrapped = 0;
    }
    return count;
}

// All or nothing: with fewer than n stored, `out` and the FIFO stay untouched, yet the result is
// still 0, so check Available first.
int LumSampleFifo_ReadExact(LumSampleFifo* fifo, int16_t* out, int n) {
    if (!fifo || !out || n < 0) return -1;
    if (stored(*fifo) >= n) LumSampleFifo_Read(fifo, out, n);
    return 0;
}

int LumSampleFifo_Available(const LumSampleFifo* fifo) { return fifo ? stored(*fifo) : 0; }

int LumSampleFifo_FreeSpace(const LumSampleFifo* fifo) { return fifo ? fifo->capacity - stored(*fifo) : 0; }

int LumSampleFifo_Clear(LumSampleFifo* fifo) {
    if (!fifo) return -1;
    fifo->readPosition = 0;
    fifo->writePosition = 0;
    fifo->wrapped = 0;
    // MoveRead can step back into free space, so old samples are wiped to make that yield zeros.
    std::memset(fifo->storage, 0, sizeof(int16_t) * static_cast<size_t>(fifo->capacity));
    return 0;
}

int LumSampleFifo_Regions(const LumSampleFifo* fifo, int n, const int16_t** first, int* firstCount,
                          const int16_t** second, int* secondCount) {
    if (!fifo || !first || !firstCount || !second || !secondCount) return 0;
    const LumSampleFifo& f = *fifo;
    const int count = std::max(0, std::min(n, stored(f)));
    const int head = std::min(count, f.capacity - f.readPosition);
    *first = f.storage + f.readPosition;
    *firstCount = head;
    *second = head < count ? f.storage : nullptr;
    *secondCount = count - head;
    return count;
}

int LumSampleFifo_MoveRead(LumSampleFifo* fifo, int count) {
    if (!fifo) return 0;
    LumSampleFifo& f = *fifo;
    const int move = count >= 0 ? std::min(count, stored(f)) : -std::min(-count, f.capacity - stored(f));
    const int before = stored(f);
    int pos = f.readPosition + move;
    if (pos >= f.capacity) pos -= f.capacity;
    if (pos < 0) pos += f.capacity;
    f.readPosition = pos;
    // The wrap flag says whether the stored run reaches the end of the storage.
    const int after = before - move;
    // The write position stays put, so the flag must be worked out anew. With capacity 8, read
    // position 1 and write position 3, a move of -4 gives position 5 and 6 stored; 5 + 6 passes 8,
    // so the flag is set.
    f.wrapped = after > 0 && f.readPosition + after >= f.capacity ? 1 : 0;
    return move;
}

const int16_t* LumSampleFifo_ReadPointer(LumSampleFifo* fifo, int n, int* count) {
    if (count) *count = 0;
    if (!fifo || !count) return nullptr;
    const int16_t *first = nullptr, *second = nullptr;
    int firstCount = 0, secondCount = 0;
    // Limiting n to the scratch size ensures that a split run fits there.
    const int total = LumSampleFifo_Regions(fifo, std::min(n, kScratchSamples), &first, &firstCount, &second, &secondCount);
    if (total == 0) return nullptr;
    const int16_t* result = first;
    if (secondCount > 0) {
        std::memcpy(fifo->scratch, first, sizeof(int16_t) * static_cast<size_t>(firstCount));
        std::memcpy(fifo->scratch + firstCount, second, sizeof(int16_t) * static_cast<size_t>(secondCount));
        result = fifo->scratch;
    }
    // The samples now count as free space, so a later write may overwrite what `result` points at.
    LumSampleFifo_MoveRead(fifo, total);
    *count = total;
    return result;
}
