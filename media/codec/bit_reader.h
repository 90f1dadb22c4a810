#pragma once

#include <cstdint>

namespace kmedia::codec {

// Reads a byte array as a big-endian bit stream, most significant bit first,
// through a 32-bit cache refilled four bytes at a time. Bits beyond the end
// of the data read as 0; the reader never loads a byte outside the array, so
// callers need no padding after their data.
class BitReader {
public:
    BitReader() = default;
    // Reading starts at the first byte. Null data (or a non-positive length)
    // gives an empty reader: `empty()` is true and every read answers 0.
    BitReader(const uint8_t* data, int32_t length);

    int readBit();
    // The next n bits (n from 0 to 32), first bit most significant; 0 for n = 0.
    uint32_t readBits(int n);
    uint32_t peekBits(int n) const;
    void skipBits(int n);
    // Drops the bits up to the next byte boundary.
    void byteAlign();
    // Data bits not read yet (0 once the reader is past the end).
    int64_t bitsLeft() const;
    // Bits read or skipped so far, past the end of the data too.
    int64_t position() const { return position_; }
    // True once a read went beyond the end of the data.
    bool overrun() const { return position_ > int64_t{8} * length_; }
    bool empty() const { return start_ == nullptr; }
    void clear();

private:
    void load();

    const uint8_t* start_ = nullptr;
    int32_t length_ = 0;
    const uint8_t* next_ = nullptr;  // the next byte to load
    uint32_t cache_ = 0;             // the current word, first byte most significant
    int cacheBits_ = 0;              // bits left in the cache (1 to 32 while reading)
    int64_t position_ = 0;
};

}  // namespace kmedia::codec
