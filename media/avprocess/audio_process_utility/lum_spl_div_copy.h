#pragma once

// Small fixed-point routines beside the shared ones of lum_spl.h: integer
// divisions with a defined result for a zero divisor, two fractional
// divisions, array fills and copies, and a 16-sample dot product. Plain
// functions over caller buffers; no state.

#include <cstddef>
#include <cstdint>

void LumSpl_Fill16(int16_t* values, int16_t value, size_t n);
void LumSpl_Zero16(int16_t* values, size_t n);
void LumSpl_Zero32(int32_t* values, size_t n);
// Zeroes n values; `value` is accepted for the caller's convenience and not used.
void LumSpl_Zero32Fill(int32_t* values, int32_t value, size_t n);
// destinationLast[-i] = source[i] for i < n: the pointer addresses the last
// element written.
void LumSpl_CopyReversed16(int16_t* destinationLast, const int16_t* source, size_t n);
// Copies the last n of the `length` values of input to output; n is limited to length.
void LumSpl_CopyTail16(const int16_t* input, size_t length, size_t n, int16_t* output);
// Sum over 16 elements of (a[i] * b[i]) >> 4, each product shifted before it is added.
int32_t LumSpl_DotProduct16Shift4(const int16_t* a, const int16_t* b);

// Quotient; 2^32 - 1 for a zero divisor.
uint32_t LumSpl_DivU32ByU16(uint32_t numerator, uint16_t divisor);
// Quotient truncated toward zero; 2^31 - 1 for a zero divisor and for -2^31 / -1.
int32_t LumSpl_DivI32ByI16(int32_t numerator, int16_t divisor);
// The same quotient taken as int16; 32767 for a zero divisor.
int16_t LumSpl_DivI32ByI16To16(int32_t numerator, int16_t divisor);
// num / den as a Q31 fraction: (|num| << 31) / |den| with the sign of the
// quotient; 0 when num is 0; +-(2^31 - 1) when |num| >= |den| (a zero
// divisor included).
int32_t LumSpl_DivFractionQ31(int32_t num, int32_t den);
// num / (denHi * 2^16 + 2 * denLow) in Q31 by two Newton steps from a Q14
// first guess; accurate for normalised denominators (denHi >= 2^14).
int32_t LumSpl_DivByHiLow(int32_t num, int16_t denHi, int16_t denLow);
