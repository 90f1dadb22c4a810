#pragma once

// Fixed-capacity FIFO of 16-bit samples. Writes beyond the free space are
// cut short; reads hand out at most what is stored.

#include <cstdint>

struct LumSampleFifo;

LumSampleFifo* LumSampleFifo_Create(int capacity);
int LumSampleFifo_Free(LumSampleFifo* fifo);
int LumSampleFifo_Write(LumSampleFifo* fifo, const int16_t* in, int n);
int LumSampleFifo_WriteAll(LumSampleFifo* fifo, const int16_t* in, int n);
int LumSampleFifo_Read(LumSampleFifo* fifo, int16_t* out, int n);
int LumSampleFifo_ReadExact(LumSampleFifo* fifo, int16_t* out, int n);
int LumSampleFifo_Available(const LumSampleFifo* fifo);
int LumSampleFifo_FreeSpace(const LumSampleFifo* fifo);
int LumSampleFifo_Clear(LumSampleFifo* fifo);

// Takes the next min(n, stored, 1024) samples and returns where they lie:
// in the storage, or copied into the FIFO's scratch when they wrap. The
// pointer stays valid until the next call on the FIFO. Null when empty.
const int16_t* LumSampleFifo_ReadPointer(LumSampleFifo* fifo, int n, int* count);
// The one or two contiguous regions that hold the next min(n, stored)
// samples, without taking them; returns that count.
int LumSampleFifo_Regions(const LumSampleFifo* fifo, int n, const int16_t** first, int* firstCount,
                          const int16_t** second, int* secondCount);
// Moves the read position by `count` (back when negative), bounded by the
// stored samples going forward and by the free space going back; returns the move made.
int LumSampleFifo_MoveRead(LumSampleFifo* fifo, int count);
