#pragma once

#include <cstdint>

#include "media/codec/bit_reader.h"

namespace kmedia::codec {

// Tools for H.264 and H.265 Annex B byte streams: NAL units behind start
// codes 00 00 01 (or 00 00 00 01).

// Position of the first start code 00 00 01 at or after `from` that begins
// before size - 3 (so that a NAL header byte follows it), or -1.
int32_t findNextStartCode(const uint8_t* data, int32_t from, int32_t size);

inline int h264NalType(uint8_t header) { return header & 0x1F; }
inline int h265NalType(uint8_t header) { return (header >> 1) & 0x3F; }

// 0 with the offset of the byte after the first start code (the NAL header)
// and that unit's type; -1 when no start code begins before size - 3 or the
// data is null. Either output may be null.
int findH264StartCode(const uint8_t* data, int32_t size, int32_t* offset, int* type);
int findH265StartCode(const uint8_t* data, int32_t size, int32_t* offset, int* type);
// 0 with the type of the NAL unit after the first start code; -1 as above.
int firstH264NalType(const uint8_t* data, int32_t size, int* type);
int firstH265NalType(const uint8_t* data, int32_t size, int* type);

// Cuts an access unit into its NAL units: per entry the offset of its header
// byte, its size and its type, at most `capacity` entries, the last one
// running to the end of the data. Without splitAll the first slice and
// everything after it is one entry. A four-byte start code belongs wholly to
// the unit after it. 0; -1 when an argument is null, capacity is not
// positive or the data holds no start code.
int splitH264NalUnits(const uint8_t* data, int32_t size, bool splitAll, int32_t capacity,
                      int32_t* count, int32_t* offsets, int32_t* sizes, int32_t* types);
int splitH265NalUnits(const uint8_t* data, int32_t size, bool splitAll, int32_t capacity,
                      int32_t* count, int32_t* offsets, int32_t* sizes, int32_t* types);

// The RBSP of a NAL unit: every 03 of a 00 00 03 that has a byte after it is
// dropped. `destination` needs `length` bytes; answers the bytes written.
int32_t removeEmulationPrevention(const uint8_t* source, int32_t length, uint8_t* destination);

// Exp-Golomb codes ue(v) and se(v). A code of 32 or more leading zero bits,
// or one that starts past the end of the data, answers 0xFFFFFFFF (readSe:
// INT32_MIN) and leaves the reader past the end, so callers see `overrun()`.
uint32_t readUe(BitReader& reader);
int32_t readSe(BitReader& reader);

}  // namespace kmedia::codec
