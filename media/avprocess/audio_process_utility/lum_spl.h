#pragma once

// Shared fixed-point routines of the audio DSP library: normalisation,
// saturation, square roots, vector extrema and arithmetic, a noise generator,
// sample-format conversions and small search and sort utilities. All are
// reentrant; the only process-wide state is the pair of installed kernels.

#include <cstddef>
#include <cstdint>

// Normalisation and saturation. The counts sit in every per-bin loop of the
// engines, so they are defined here, where the compiler can fold them in.
// Leading sign bits of v as a 16-bit value: 0 for 0.
inline int LumSpl_Norm16(int32_t v) {
    if (v == 0) return 0;
    const uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
    return (u == 0 ? 32 : __builtin_clz(u)) - 17;
}
inline int LumSpl_Norm32(int32_t v) {
    if (v == 0) return 0;
    const uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
    return (u == 0 ? 32 : __builtin_clz(u)) - 1;
}
inline int LumSpl_NormU32(uint32_t v) { return v == 0 ? 0 : __builtin_clz(v); }
inline int LumSpl_SizeInBits(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }
int16_t LumSpl_Sat16(int32_t v);

// Square roots.
int32_t LumSpl_SqrtFloor(int32_t v);
int32_t LumSpl_Sqrt(int32_t v);

// Vector extrema; empty input gives the documented neutral value, ties the first index.
int16_t LumSpl_MaxAbs16(const int16_t* v, size_t n);
int32_t LumSpl_MaxAbs32(const int32_t* v, size_t n);
int16_t LumSpl_Max16(const int16_t* v, size_t n);
int32_t LumSpl_Max32(const int32_t* v, size_t n);
int16_t LumSpl_Min16(const int16_t* v, size_t n);
int32_t LumSpl_Min32(const int32_t* v, size_t n);
size_t LumSpl_MaxAbsIndex16(const int16_t* v, size_t n);
size_t LumSpl_MaxIndex16(const int16_t* v, size_t n);
size_t LumSpl_MaxIndex32(const int32_t* v, size_t n);
size_t LumSpl_MinIndex16(const int16_t* v, size_t n);
size_t LumSpl_MinIndex32(const int32_t* v, size_t n);

// Vector arithmetic. Shifts: s > 0 right, s <= 0 left by -s.
void LumSpl_ShiftVector16(int16_t* out, size_t n, const int16_t* in, int s);
void LumSpl_ShiftVector32(int32_t* out, size_t n, const int32_t* in, int s);
void LumSpl_ShiftVector32To16(int16_t* out, size_t n, const int32_t* in, int s);
void LumSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n, int s);
void LumSpl_ScaleVectorSat(const int16_t* in, int16_t* out, int16_t gain, size_t n, int s);
void LumSpl_ScaleAndAdd(const int16_t* a, int16_t g1, int s1, const int16_t* b, int16_t g2, int s2,
                        int16_t* out, size_t n);
int LumSpl_ScaleAndAddRound(const int16_t* a, int16_t g1, const int16_t* b, int16_t g2, int s,
                            int16_t* out, size_t n);
int16_t LumSpl_ScalingSquare(const int16_t* v, size_t n, size_t times);
int32_t LumSpl_Energy(const int16_t* v, size_t n, int* shiftOut);
void LumSpl_CrossCorrelation(int32_t* out, const int16_t* x, const int16_t* y, size_t len,
                             size_t count, int s, int step);
int LumSpl_DownsampleFir(const int16_t* in, size_t inLen, int16_t* out, size_t outLen,
                         const int16_t* taps, size_t tapLen, size_t factor, size_t delay);

// Linear congruential noise, modulus 2^31; the seed stays below 2^31.
uint32_t LumSpl_NextSeed(uint32_t* seed);
int16_t LumSpl_RandU(uint32_t* seed);
int16_t LumSpl_RandN(uint32_t* seed);
int LumSpl_RandUArray(int16_t* out64, uint32_t* seed);

// Sample-format conversions: -1 for a null pointer or n <= 0, else 0.
int LumSpl_Int32Q7ToInt16(const int32_t* in, int16_t* out, int n);
int LumSpl_Int16ToInt32Q7(const int16_t* in, int32_t* out, int n);
int LumSpl_Int16ToFloat(const int16_t* in, float* out, int n);
int LumSpl_Int32Q7ToFloat(const int32_t* in, float* out, int n);
int LumSpl_FloatToInt16Trunc(const float* in, int16_t* out, int n);
int LumSpl_Int16ToFloatSym(const int16_t* in, float* out, int n);
int LumSpl_FloatToInt16Sym(const float* in, int16_t* out, int n);

// Search and sort.
int LumSpl_FindInt16(const int16_t* v, int16_t value, int n);
int LumSpl_FindFloat(const float* v, float x, int n);
int LumSpl_FindInt32(const int32_t* v, int32_t x, int n);
int LumSpl_TopIndexes(int k, int n, int64_t* values, int32_t* out);
void LumSpl_SortFloat(float* v, int first, int last);
void LumSpl_SortInt32Desc(int32_t* v, int n);

// Process-wide kernels for the 16-bit max-abs and max searches. They are
// installed once (the first caller wins, later calls change nothing) and only
// read afterwards; before installation the getters return null.
using LumSpl_MaxAbs16Fn = int16_t (*)(const int16_t*, size_t);
using LumSpl_Max16Fn = int16_t (*)(const int16_t*, size_t);
void LumSpl_InstallKernels();
LumSpl_MaxAbs16Fn LumSpl_MaxAbs16Kernel();
LumSpl_Max16Fn LumSpl_Max16Kernel();
// How many times the kernel pointers were stored: 1 once installed, however
// many threads asked.
int LumSpl_KernelInstallCount();
