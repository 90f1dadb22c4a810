#include "media/codec/nal_units.h"

#include <climits>
#include <cstring>

namespace kmedia::codec {

namespace {

using TypeOf = int (*)(uint8_t);

bool isH264Slice(int type) { return type >= 1 && type <= 5; }
bool isH265Slice(int type) { return type == 0 || type == 1 || type == 8 || type == 19; }
int typeOf264(uint8_t header) { return h264NalType(header); }
int typeOf265(uint8_t header) { return h265NalType(header); }

int findStartCode(const uint8_t* data, int32_t size, int32_t* offset, int* type, TypeOf typeOf) {
    if (!data) return -1;
    const int32_t at = findNextStartCode(data, 0, size);
    if (at < 0) return -1;
    if (offset) *offset = at + 3;
    if (type) *type = typeOf(data[at + 3]);
    return 0;
}

int splitNalUnits(const uint8_t* data, int32_t size, bool splitAll, int32_t capacity, int32_t* count,
                  int32_t* offsets, int32_t* sizes, int32_t* types, TypeOf typeOf,
                  bool (*isSlice)(int)) {
    if (!data || !count || !offsets || !sizes || !types || capacity <= 0) return -1;
    int32_t at = findNextStartCode(data, 0, size);
    if (at < 0) return -1;
    int32_t n = 0;
    while (true) {
        const int32_t unit = at + 3;
        const int type = typeOf(data[unit]);
        offsets[n] = unit;
        types[n] = type;
        const bool last = (!splitAll && isSlice(type)) || n == capacity - 1;
        const int32_t next = last ? -1 : findNextStartCode(data, unit + 1, size);
        if (next < 0) {
            sizes[n++] = size - unit;
            break;
        }
        // A zero byte before the next start code is the first byte of its
        // four-byte form.
        const int32_t end = data[next - 1] == 0 && next - 1 >= unit + 1 ? next - 1 : next;
        sizes[n++] = end - unit;
        at = next;
    }
    *count = n;
    return 0;
}

}  // namespace

int32_t findNextStartCode(const uint8_t* data, int32_t from, int32_t size) {
    if (!data || from < 0) return -1;
    // The 01 of a start code sits at i + 2 with i < size - 3.
    const int32_t limit = size - 1;  // exclusive bound of the 01's position
    int32_t p = from + 2;
    while (p < limit) {
        const void* hit = std::memchr(data + p, 1, static_cast<size_t>(limit - p));
        if (!hit) return -1;
        p = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[p - 1] == 0 && data[p - 2] == 0) return p - 2;
        ++p;
    }
    return -1;
}

int findH264StartCode(const uint8_t* data, int32_t size, int32_t* offset, int* type) {
    return findStartCode(data, size, offset, type, typeOf264);
}

int findH265StartCode(const uint8_t* data, int32_t size, int32_t* offset, int* type) {
    return findStartCode(data, size, offset, type, typeOf265);
}

int firstH264NalType(const uint8_t* data, int32_t size, int* type) {
    return findStartCode(data, size, nullptr, type, typeOf264);
}

int firstH265NalType(const uint8_t* data, int32_t size, int* type) {
    return findStartCode(data, size, nullptr, type, typeOf265);
}

int splitH264NalUnits(const uint8_t* data, int32_t size, bool splitAll, int32_t capacity,
                      int32_t* count, int32_t* offsets, int32_t* sizes, int32_t* types) {
    return splitNalUnits(data, size, splitAll, capacity, count, offsets, sizes, types, typeOf264,
                         isH264Slice);
}

int splitH265NalUnits(const uint8_t* data, int32_t size, bool splitAll, int32_t capacity,
                      int32_t* count, int32_t* offsets, int32_t* sizes, int32_t* types) {
    return splitNalUnits(data, size, splitAll, capacity, count, offsets, sizes, types, typeOf265,
                         isH265Slice);
}

int32_t removeEmulationPrevention(const uint8_t* source, int32_t length, uint8_t* destination) {
    if (!source || !destination || length <= 0) return 0;
    int32_t out = 0;
    int32_t i = 0;
    while (i + 3 < length) {
        if (source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 3) {
            destination[out++] = 0;
            destination[out++] = 0;
            i += 3;
        } else {
            destination[out++] = source[i++];
        }
    }
    while (i < length) destination[out++] = source[i++];
    return out;
}

uint32_t readUe(BitReader& reader) {
    int zeros = 0;
    while (true) {
        if (reader.bitsLeft() == 0) {
            // The data ends before the code's 1 bit: step past the end so
            // that the caller sees the overrun.
            reader.skipBits(1);
            return UINT32_MAX;
        }
        if (reader.readBit()) break;
        if (++zeros == 32) return UINT32_MAX;
    }
    return (uint32_t{1} << zeros) - 1 + reader.readBits(zeros);
}

int32_t readSe(BitReader& reader) {
    const uint32_t k = readUe(reader);
    if (k == UINT32_MAX) return INT32_MIN;
    const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
    return static_cast<int32_t>(k % 2 ? magnitude : -magnitude);
}

}  // namespace kmedia::codec
