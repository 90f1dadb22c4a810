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
