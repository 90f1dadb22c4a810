#pragma once

#include <cstdint>
#include <memory>

#include "net/aio/count_result.h"

namespace knet::aio {

// A linear byte buffer that grows by a factor up to a maximum; readable bytes
// lie between the read and the write position. Used to stage received bytes.
//
// Threads: none of its own; the owner guards it.
class GrowBuffer {
public:
    // Small codes of its count results.
    enum Error : int32_t {
        kBadArgument = 0,
        kAlreadyInitialised = 1,
        kNoMemoryAtInit = 2,
        kNoMemoryToGrow = 3,
        kNoRoom = 4,  // also: out of range
    };

    static constexpr int32_t kDefaultSize = 32768;
    static constexpr int32_t kDefaultMaxCapacity = 8388608;
    static constexpr double kDefaultGrowFactor = 2.0;

    GrowBuffer() = default;
    ~GrowBuffer();
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    static std::unique_ptr<GrowBuffer> create();

    // Allocates `size` bytes; non-positive arguments take the defaults.
    CountResult init(int32_t size, int32_t maxCapacity, double growFactor);
    // Room for `n` more bytes after the write position: grows (the last step
    // may pass the maximum) or moves the unread bytes to the front.
    CountResult ensure(int32_t n);
    // Copies `length` bytes in, with a zero byte after them when addZero
    // (counted as written). The count is `length`.
    CountResult append(const char* src, int32_t length, bool addZero);
    // Pointer to room for `n` bytes at the write position (which stays), or
    // null.
    char* reserve(int32_t n);
    CountResult consume(int32_t n);
    // Copies up to `max` readable bytes out without consuming them.
    CountResult copyOut(void* dst, int32_t max) const;

    int32_t readable() const { return writePos_ - readPos_; }
    char* readPointer() const { return data_ + readPos_; }
    void clear() { readPos_ = writePos_ = 0; }

    int32_t capacity() const { return capacity_; }
    int32_t readPos() const { return readPos_; }
    int32_t writePos() const { return writePos_; }
    int32_t maxCapacity() const { return maxCapacity_; }
    bool initialised() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;  // malloc'd, owned
    int32_t capacity_ = 0;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    int32_t maxCapacity_ = 0;
    double growFactor_ = 1.0;
};

}  // namespace knet::aio
