#pragma once

// Fixed-capacity FIFO of equal-size elements for the echo canceller. A read
// of elements that lie together in the ring hands out a pointer into it
// instead of copying, and the read position can be moved back to re-read
// what was already read (up to the free space) or forward to skip.
// One owner, one thread at a time; no locking.

#include <cstddef>

struct LumRingBuffer {
    size_t readPos;
    size_t writePos;
    size_t elementCount;
    size_t elementSize;
    // 0: the write position is ahead of the read position in the same pass;
    // 1: it has wrapped past the end and lies behind the read position.
    int differentLap;
    char* data;
};

// Null when either argument is 0, when count x size overflows, or when
// memory runs out.
LumRingBuffer* LumRingBuffer_Create(size_t elementCount, size_t elementSize);
int LumRingBuffer_Init(LumRingBuffer* buffer);
void LumRingBuffer_Free(LumRingBuffer* buffer);
// Reads min(n, readable) elements. When they wrap, both parts are copied
// into `data` and *dataPtr (if given) points at `data`; otherwise *dataPtr
// points into the ring (valid until the next write) and nothing is copied,
// or, without dataPtr, they are copied into `data`.
size_t LumRingBuffer_Read(LumRingBuffer* buffer, void** dataPtr, void* data, size_t n);
size_t LumRingBuffer_Write(LumRingBuffer* buffer, const void* data, size_t n);
// Moves the read position by n clamped to [-free, readable]; returns the move.
int LumRingBuffer_MoveReadPos(LumRingBuffer* buffer, int n);
size_t LumRingBuffer_AvailableRead(const LumRingBuffer* buffer);
size_t LumRingBuffer_AvailableWrite(const LumRingBuffer* buffer);
