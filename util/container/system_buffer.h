#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/error_holder.h"
#include "util/threads/semaphore.h"

namespace kutil::container {

// Circular byte buffer between a producer of bytes (socket, file, HTTP body)
// and a consumer (parser, demultiplexer).
//
// The producer copies in with `write`, or fills `writePointer()` for at most
// `contiguousWritable()` bytes and then calls `commitWrite`. The consumer
// looks at the readable bytes in place (`peek`, `byteAt`, `dataAt`, `find`)
// and then calls `consume`. All offsets count from the first readable byte.
// One byte of the storage always stays free, so a buffer of capacity N holds
// at most N - 1 readable bytes and "read index == write index" means empty.
//
// Threads: the buffer has no lock. A producer and a consumer on different
// threads guard every call with one mutex of the owner. `onWrite` and
// `onRead` are signalled from inside the calls, so the owner's mutex is held
// while a Semaphore's mutex is taken: a side that waits on a Semaphore must
// not hold the owner's mutex while it waits.
class SystemBuffer {
public:
    // Codes carried by the error results.
    enum Error : int32_t {
        kBadArgument = 0,  // negative length, null pointer, non-positive length where one is needed
        kNotEnough = 1,    // too few readable bytes, or too little free room
        kNoStorage = 2,    // `allocate` has not succeeded
    };

    // Answer of `find`/`findTailPrefix`: null for "not found", else the offset.
    using Offset = std::unique_ptr<int32_t>;

    SystemBuffer() = default;
    ~SystemBuffer();
    SystemBuffer(const SystemBuffer&) = delete;
    SystemBuffer& operator=(const SystemBuffer&) = delete;

    // A buffer without storage.
    static std::unique_ptr<SystemBuffer> create();

    // Replaces the storage by `size` fresh bytes and empties the buffer.
    // False for `size` <= 0 (the old storage stays) or when memory runs out
    // (the buffer is then left without storage).
    bool allocate(int32_t size);
    // Frees the storage and zeroes indices and totals; the Semaphores stay.
    void release();
    // Empties the buffer and zeroes the totals; the storage stays. Returns 0.
    int reset();

    // Inline: these run on every call of the producer's and consumer's loops.
    int32_t readableSize() const {
        int32_t n = writePos_ - readPos_;
        return n < 0 ? n + capacity_ : n;
    }
    int32_t writableSize() const {
        if (!data_) return 0;
        int32_t n = readPos_ - writePos_ - 1;
        return writePos_ >= readPos_ ? n + capacity_ : n;
    }
    // Free bytes after `writePointer()` before the end of the storage (or
    // before the byte kept free in front of the read index).
    int32_t contiguousWritable() const {
        if (!data_) return 0;
        if (writePos_ < readPos_) return readPos_ - writePos_ - 1;
        return capacity_ - writePos_ - (readPos_ == 0 ? 1 : 0);
    }
    char* writePointer() const { return data_ ? data_ + writePos_ : nullptr; }

    ErrorHolder write(const void* src, int32_t len);
    ErrorHolder writeString(const std::string& s);
    // Publishes `len` bytes the producer put at `writePointer()`.
    ErrorHolder commitWrite(int32_t len);
    // `commitWrite` for a caller that has already checked the room; no
    // result. Does nothing without storage.
    void commitWriteUnchecked(int32_t len);

    ErrorHolder consume(int32_t len);
    // Copies `len` readable bytes from `offset` to `dst` without consuming.
    ErrorHolder peek(int32_t offset, int32_t len, void* dst) const;
    // Readable bytes from `offset` up to the end of the storage or of the data,
    // whichever comes first; 0 for offsets outside 0 .. readable.
    int32_t contiguousReadable(int32_t offset) const;
    // The readable byte at `offset`; 0 without storage or outside 0 .. readable - 1.
    char byteAt(int32_t offset) const;
    // Pointer to the byte at `offset`, valid for `contiguousReadable(offset)`
    // bytes; null when empty or when `offset` lies outside 0 .. readable.
    const char* dataAt(int32_t offset) const;

    // Smallest offset at which the `len` pattern bytes occur in the readable
    // data, across the end of the storage too.
    Offset find(const char* pattern, int32_t len) const;
    // Over the first `count` readable bytes: the smallest offset i in
    // [max(count - len, 0), count) where the bytes i .. count - 1 equal the
    // start of the pattern, i.e. where a delimiter split between what has
    // arrived and what will arrive may begin.
    Offset findTailPrefix(const char* pattern, int32_t len, int32_t count) const;

    const char* data() const { return data_; }
    int32_t capacity() const { return capacity_; }
    int32_t readPos() const { return readPos_; }
    int32_t writePos() const { return writePos_; }
    // Bytes ever committed / consumed, modulo 2^32.
    int32_t writtenTotal() const { return writtenTotal_; }
    int32_t readTotal() const { return readTotal_; }

    // Set directly by the owner: signalled after every write or commit, and
    // after every consume.
    std::shared_ptr<threads::Semaphore> onWrite;
    std::shared_ptr<threads::Semaphore> onRead;

private:
    // Index `offset` bytes after `pos`; both below capacity, so one
    // subtraction replaces the modulo.
    int32_t wrapIndex(int32_t pos, int32_t offset) const {
        uint32_t sum = static_cast<uint32_t>(pos) + static_cast<uint32_t>(offset);
        if (sum >= static_cast<uint32_t>(capacity_)) sum -= static_cast<uint32_t>(capacity_);
        return static_cast<int32_t>(sum);
    }
    // Readable bytes from storage index `p` (inside the readable region) up to
    // the end of the storage when the data wraps past it, else to the write index.
    int32_t readableRunAt(int32_t p) const {
        return (writePos_ < readPos_ && p >= readPos_) ? capacity_ - p : writePos_ - p;
    }
    void advanceWrite(int32_t len);
    // True when the `len` bytes at readable `offset` equal `bytes`.
    bool equalsAt(int32_t offset, const char* bytes, int32_t len) const;

    char* data_ = nullptr;  // malloc'd, owned
    int32_t capacity_ = 0;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    int32_t writtenTotal_ = 0;
    int32_t readTotal_ = 0;
};

}  // namespace kutil::container
