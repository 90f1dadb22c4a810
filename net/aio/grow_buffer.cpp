/*
 * Keeps bytes in one heap block, waiting between readPos_ and writePos_. append and reserve get
 * room behind them through ensure, while copyOut reads from the front and consume drops what was
 * used. ensure enlarges the block step by step and moves the waiting bytes to the front only if
 * growing is not enough. A pointer from reserve therefore holds only until the next call that may
 * move the data.
 */
#include "net/aio/grow_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace knet::aio {

GrowBuffer::~GrowBuffer() { std::free(data_); }

std::unique_ptr<GrowBuffer> GrowBuffer::create() { return std::make_unique<GrowBuffer>(); }

CountResult GrowBuffer::init(int32_t size, int32_t maxCapacity, double growFactor) {
    if (data_) return CountResult::fail(kAlreadyInitialised);
    if (size <= 0) size = kDefaultSize;
    if (maxCapacity <= 0) maxCapacity = kDefaultMaxCapacity;
    if (growFactor <= 0) growFactor = kDefaultGrowFactor;
    data_ = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!data_) return CountResult::fail(kNoMemoryAtInit);
    capacity_ = size;
    readPos_ = writePos_ = 0;
    maxCapacity_ = maxCapacity;
    growFactor_ = growFactor;
    return CountResult::ok(0);
}

CountResult GrowBuffer::ensure(int32_t n) {
    if (n < 0) return CountResult::fail(kBadArgument);
    // Added in 64 bits, since the sum of two 32-bit values may not fit in 32.
    const int64_t needed = static_cast<int64_t>(writePos_) + n;
    if (needed <= capacity_) return CountResult::ok(0);
    int64_t size = capacity_;
    // With capacity 100, factor 1.5 and 190 needed, size goes 100, 150, 225. The maximum is tested
    // before each step, so the last step may pass it.
    while (size < needed && size < maxCapacity_) {
        const int64_t grown = static_cast<int64_t>(static_cast<double>(size) * growFactor_);
        // A factor of 1 or less would never get anywhere.
        if (grown <= size) break;
        size = grown;
    }
    // Sizes are 32-bit; a growth step beyond that range is no room at all.
    if (size > std::numeric_limits<int32_t>::max()) size = std::numeric_limits<int32_t>::max();
    if (size < needed) {
        // Moving the data forward gains readPos_ bytes. With size 100, readPos_ 40, writePos_ 90
        // and n 30, 120 are needed and 140 available: 50 bytes move, and 50 + 30 fits.
        if (readPos_ <= 0 || size + readPos_ < needed) return CountResult::fail(kNoRoom);
        std::memmove(data_, data_ + readPos_, static_cast<size_t>(writePos_ - readPos_));
        writePos_ -= readPos_;
        readPos_ = 0;
    }
    if (size > capacity_) {
        // On failure realloc leaves the old block alone, so data_ is replaced only after the test.
        char* grownData = static_cast<char*>(std::realloc(data_, static_cast<size_t>(size)));
        if (!grownData) return CountResult::fail(kNoMemoryToGrow);
        data_ = grownData;
        capacity_ = static_cast<int32_t>(size);
    }
    return CountResult::ok(0);
}

CountResult GrowBuffer::append(const char* src, int32_t length, bool addZero) {
    if (!src || length <= 0) return CountResult::fail(kBadArgument);
    // Adding 1 to the largest length would overflow.
    if (addZero && length == std::numeric_limits<int32_t>::max()) return CountResult::fail(kNoRoom);
    CountResult room = ensure(length + (addZero ? 1 : 0));
    if (room.failed()) return room;
    std::memcpy(data_ + writePos_, src, static_cast<size_t>(length));
    writePos_ += length;
    if (addZero) data_[writePos_++] = '\0';
    // The count leaves out the zero byte, although writePos_ has moved past it.
    return CountResult::ok(length);
}

// Does not advance writePos_, so the reserved bytes are not yet part of the content.
char* GrowBuffer::reserve(int32_t n) {
    if (n <= 0 || !data_) return nullptr;
    if (ensure(n).failed()) return nullptr;
    return data_ + writePos_;
}

CountResult GrowBuffer::consume(int32_t n) {
    if (n < 0) return CountResult::fail(kBadArgument);
    if (n > readable()) return CountResult::fail(kNoRoom);
    readPos_ += n;
    // An emptied buffer starts at the front again, which regains the whole block without moving
    // data.
    if (readPos_ == writePos_) readPos_ = writePos_ = 0;
    return CountResult::ok(n);
}

CountResult GrowBuffer::copyOut(void* dst, int32_t max) const {
    if (!dst || max <= 0) return CountResult::fail(kBadArgument);
    const int32_t n = readable() < max ? readable() : max;
    if (n > 0) std::memcpy(dst, data_ + readPos_, static_cast<size_t>(n));
    return CountResult::ok(n);
}

}  // namespace knet::aio
