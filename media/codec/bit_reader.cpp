/*
 * Serves reads from a 32-bit word whose low cacheBits_ bits are still unread, loading the next
 * word as soon as one is used up.
 */
#include "media/codec/bit_reader.h"

namespace kmedia::codec {

namespace {

uint32_t lowBits(uint32_t value, int n) {
    // Shifting a 32-bit value by 32 is undefined, so n = 32 is handled apart.
    return n >= 32 ? value : value & ((uint32_t{1} << n) - 1);
}

}  // namespace

BitReader::BitReader(const uint8_t* data, int32_t length) {
    if (!data || length <= 0) return;
    start_ = data;
    length_ = length;
    next_ = data;
    load();
}

void BitReader::load() {
    const uint8_t* end = start_ + length_;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word <<= 8;
        // Missing bytes leave zeros at the low end, yet count as cached bits; only position_ tells
        // them from data.
        if (next_ < end) word |= *next_++;
    }
    cache_ = word;
    cacheBits_ = 32;
}

int BitReader::readBit() { return static_cast<int>(readBits(1)); }

uint32_t BitReader::readBits(int n) {
    if (n <= 0 || empty()) return 0;
    if (n > 32) n = 32;
    position_ += n;
    if (n < cacheBits_) {
        cacheBits_ -= n;
        return lowBits(cache_ >> cacheBits_, n);
    }
    // The read takes the rest of this word and, when it spans, the top bits
    // of the next one.
    const int rest = n - cacheBits_;
    uint64_t value = lowBits(cache_, cacheBits_);
    load();
    // With 4 bits left and n = 12, rest is 8: the 4 bits move up and the new word's top 8 fill in.
    // At rest 0 the shift by 32 would be undefined.
    if (rest > 0) {
        value = (value << rest) | (cache_ >> (32 - rest));
        cacheBits_ -= rest;
    }
    return static_cast<uint32_t>(value);
}

uint32_t BitReader::peekBits(int n) const {
    // Reading from a copy leaves this reader's position and cache untouched.
    BitReader copy = *this;
    return copy.readBits(n);
}

void BitReader::skipBits(int n) {
    while (n > 0) {
        const int step = n > 32 ? 32 : n;
        readBits(step);
        n -= step;
    }
}

void BitReader::byteAlign() {
    if (empty()) return;
    // Words start on byte boundaries, so 13 bits left means 5 to drop.
    const int drop = cacheBits_ % 8;
    if (drop > 0) readBits(drop);
}

int64_t BitReader::bitsLeft() const {
    const int64_t left = int64_t{8} * length_ - position_;
    return left > 0 ? left : 0;
}

void BitReader::clear() { *this = BitReader(); }

}  // namespace kmedia::codec
