#pragma once

// Windowed-sinc resampling of a stream that arrives in blocks of one fixed
// length and leaves in blocks of another, at the ratio of the two lengths:
// the very samples a LumSinc object at that ratio gives when every call hands
// it one block and asks for one block. Each output of a block reads the same
// input positions with the same coefficients in every block, so those are
// worked out once, the filter read back from the library itself, and the
// outputs are then computed several at a time, each with the library's own
// steps in its own order. One object per stream, one thread at a time.

#include <cstdint>

struct LumSincBlock;

// Null for lengths <= 0, a quality other than 0, 1 or 2, or a ratio whose
// filter cannot be read back exactly (a LumSinc object then does the job).
LumSincBlock* LumSincBlock_Create(int inLength, int outLength, int quality);
void LumSincBlock_Free(LumSincBlock* block);
// Takes inLength samples and writes outLength; 0, or -1 for a null argument.
int LumSincBlock_Process(LumSincBlock* block, const int16_t* in, int16_t* out);
// The same in two steps, for a caller that needs only some outputs of a
// block: Take takes the next block, and Outputs writes outputs first ..
// first + count - 1 of it to out[first] onwards, as often as wanted until
// the next Take. Each output depends only on the blocks taken, never on
// which others were written. 0, or -1 for a null argument, a range outside
// the block's outputs or no block taken yet.
int LumSincBlock_Take(LumSincBlock* block, const int16_t* in);
int LumSincBlock_Outputs(LumSincBlock* block, int first, int count, int16_t* out);
// Forces the portable kernels (true) or lets the processor's choice stand
// (false), for all objects; tests run both.
void LumSincBlock_UsePortableKernels(bool portable);
