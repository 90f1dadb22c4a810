/*
 * Keeps a byte stream in one malloc'd ring. write copies bytes in, while the commit calls only
 * count bytes already placed; both advance writePos_ and writtenTotal_ and then signal onWrite. On
 * the reading side peek, byteAt, dataAt and the searches leave the positions alone, and consume
 * advances readPos_ and readTotal_ and signals onRead. Offsets taken by the readers count from
 * readPos_, so data may run past the storage's end and go on at its front. A null ErrorHolder
 * means success.
 */
#include "util/container/system_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kutil::container {

namespace {

// The totals count modulo 2^32; unsigned arithmetic keeps the wrap defined.
int32_t addWrapping(int32_t total, int32_t len) {
    // For example 2147483647 plus 1 becomes -2147483648 instead of overflowing.
    return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(len));
}

void signal(const std::shared_ptr<threads::Semaphore>& sem) {
    if (sem) sem->notifyOne();
}

}  // namespace

SystemBuffer::~SystemBuffer() { std::free(data_); }

std::unique_ptr<SystemBuffer> SystemBuffer::create() { return std::make_unique<SystemBuffer>(); }

// A size of 0 or less is refused before anything is touched. After that the old storage and its
// contents are gone, even if malloc then fails.
bool SystemBuffer::allocate(int32_t size) {
    if (size <= 0) return false;
    release();
    data_ = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!data_) return false;
    capacity_ = size;
    return true;
}

// The null pointer keeps a second release, or the destructor, from freeing the storage twice.
void SystemBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    reset();
}

// Empties the buffer but keeps the storage; neither semaphore is signalled.
int SystemBuffer::reset() {
    readPos_ = writePos_ = 0;
    writtenTotal_ = readTotal_ = 0;
    return 0;
}

// Callers check the room and copy the bytes first: the signal comes last, so a woken reader finds
// data and positions in place. A length of 0 signals too.
void SystemBuffer::advanceWrite(int32_t len) {
    writePos_ = wrapIndex(writePos_, len);
    writtenTotal_ = addWrapping(writtenTotal_, len);
    signal(onWrite);
}

ErrorHolder SystemBuffer::write(const void* src, int32_t len) {
    if (!src || len < 0) return makeError(kBadArgument);
    if (writableSize() < len) return makeError(kNotEnough);
    if (!data_) return makeError(kNoStorage);
    const char* in = static_cast<const char*>(src);
    // With capacity 10, an empty buffer and writePos_ 7, run is 3: a write of 5 puts 3 bytes at 7
    // to 9 and 2 at 0 and 1.
    int32_t run = contiguousWritable();
    if (run < len) {
        std::memcpy(data_ + writePos_, in, static_cast<size_t>(run));
        std::memcpy(data_, in + run, static_cast<size_t>(len - run));
    } else {
        std::memcpy(data_ + writePos_, in, static_cast<size_t>(len));
    }
    advanceWrite(len);
    return nullptr;
}

ErrorHolder SystemBuffer::writeString(const std::string& s) {
    // Tested before the cast, which could turn a larger size into a negative length.
    if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return makeError(kNotEnough);
    return write(s.data(), static_cast<int32_t>(s.size()));
}

ErrorHolder SystemBuffer::commitWrite(int32_t len) {
    if (len < 0) return makeError(kBadArgument);
    // Without storage there is no room, not even for an empty commit.
    if (writableSize() < len || !data_) return makeError(kNotEnough);
    advanceWrite(len);
    return nullptr;
}

void SystemBuffer::commitWriteUnchecked(int32_t len) {
    if (!data_) return;
    // The caller vouches for `len`; the index still stays inside the storage.
    int64_t pos = (static_cast<int64_t>(writePos_) + len) % capacity_;
    // % keeps the sign of its left side, so a negative len may need capacity_ added. With capacity
    // 10, writePos_ 3 and len -5, pos is -2 and the index becomes 8.
    writePos_ = static_cast<int32_t>(pos < 0 ? pos + capacity_ : pos);
    writtenTotal_ = addWrapping(writtenTotal_, len);
    signal(onWrite);
}

// Drops bytes without copying or clearing them, so a caller that needs them peeks first. Asking
// for more than is readable drops nothing.
ErrorHolder SystemBuffer::consume(int32_t len) {
    if (len < 0) return makeError(kBadArgument);
    // Without storage nothing is readable, so even an empty consume is refused.
    if (readableSize() < len || !data_) return makeError(kNotEnough);
    readPos_ = wrapIndex(readPos_, len);
    readTotal_ = addWrapping(readTotal_, len);
    signal(onRead);
    return nullptr;
}

int32_t SystemBuffer::contiguousReadable(int32_t offset) const {
    if (!data_ || offset < 0 || offset > readableSize()) return 0;
    return readableRunAt(wrapIndex(readPos_, offset));
}

// Copies all len bytes or none. Unlike write, a length of 0 is an error.
ErrorHolder SystemBuffer::peek(int32_t offset, int32_t len, void* dst) const {
    if (offset < 0 || len <= 0 || !dst) return makeError(kBadArgument);
    if (!data_) return makeError(kNoStorage);
    int32_t readable = readableSize();
    // The 64-bit sum keeps a large offset plus len from overflowing and passing the test.
    if (readable == 0 || static_cast<int64_t>(offset) + len > readable)
        return makeError(kNotEnough);
    char* out = static_cast<char*>(dst);
    const int32_t p = wrapIndex(readPos_, offset);
    // With capacity 10, readPos_ 8, offset 1 and len 4, p is 9 and run is 1: one byte comes from
    // the end and three from the front.
    const int32_t run = readableRunAt(p);
    if (run < len) {
        std::memcpy(out, data_ + p, static_cast<size_t>(run));
        std::memcpy(out + run, data_, static_cast<size_t>(len - run));
    } else {
        std::memcpy(out, data_ + p, static_cast<size_t>(len));
    }
    return nullptr;
}

// Out of range also gives 0, which a caller can't tell from a stored zero byte.
char SystemBuffer::byteAt(int32_t offset) const {
    if (!data_ || offset < 0 || offset >= readableSize()) return 0;
    return data_[wrapIndex(readPos_, offset)];
}

const char* SystemBuffer::dataAt(int32_t offset) const {
    int32_t readable = readableSize();
    // An offset equal to the readable size is accepted and gives the position just behind the
    // data, where nothing may be read yet.
    if (readable == 0 || offset < 0 || offset > readable) return nullptr;
    return data_ + wrapIndex(readPos_, offset);
}

// Checks no bounds: the callers keep offset + len within the readable bytes. With capacity 10, p 8
// and len 5, it compares 2 bytes at the end, then 3 at the front.
bool SystemBuffer::equalsAt(int32_t offset, const char* bytes, int32_t len) const {
    int32_t p = wrapIndex(readPos_, offset);
    int32_t first = std::min(len, capacity_ - p);
    if (std::memcmp(data_ + p, bytes, static_cast<size_t>(first)) != 0) return false;
    return first == len || std::memcmp(data_, bytes + first, static_cast<size_t>(len - first)) == 0;
}

// Calls `match(offset)` for each readable offset in [from, to) whose byte is
// `b`, in increasing order, and returns the first offset it accepts, or -1.
// The readable data lies in at most two contiguous runs; memchr scans each.
template <typename Match>
static int32_t scanByte(const char* data, int32_t readPos, int32_t firstRun, char b, int32_t from,
                        int32_t to, Match match) {
    const char* base = data + readPos;  // offsets [0, firstRun)
    if (from < firstRun) {
        const char* p = base + from;
        const char* end = base + std::min(to, firstRun);
        while (p < end) {
            const void* q =
                std::memchr(p, static_cast<unsigned char>(b), static_cast<size_t>(end - p));
            if (!q) break;
            int32_t off = static_cast<int32_t>(static_cast<const char*>(q) - base);
            if (match(off)) return off;
            // Goes on one byte behind the rejected hit, so overlapping candidates are tried too.
            p = static_cast<const char*>(q) + 1;
        }
        from = firstRun;
    }
    if (from < to) {  // offsets [firstRun, readable) start at the front of the storage
        const char* p = data + (from - firstRun);
        const char* end = data + (to - firstRun);
        while (p < end) {
            const void* q =
                std::memchr(p, static_cast<unsigned char>(b), static_cast<size_t>(end - p));
            if (!q) break;
            // Turns a storage index back into an offset. With capacity 10 and readPos_ 7, firstRun
            // is 3, so a hit at index 1 is offset 4.
            int32_t off = static_cast<int32_t>(static_cast<const char*>(q) - data) + firstRun;
            if (match(off)) return off;
            p = static_cast<const char*>(q) + 1;
        }
    }
    return -1;
}

// Memory is compared only where the first byte matches. The exclusive end is the last start that
// leaves room for the whole pattern: 10 readable bytes and len 4 give offsets 0 to 6.
SystemBuffer::Offset SystemBuffer::find(const char* pattern, int32_t len) const {
    int32_t readable = readableSize();
    if (len <= 0 || !pattern || readable < len) return nullptr;
    int32_t found =
        scanByte(data_, readPos_, contiguousReadable(0), pattern[0], 0, readable - len + 1,
                 [&](int32_t off) { return equalsAt(off, pattern, len); });
    return found < 0 ? nullptr : std::make_unique<int32_t>(found);
}

SystemBuffer::Offset SystemBuffer::findTailPrefix(const char* pattern, int32_t len,
                                                  int32_t count) const {
    // Only readable bytes are looked at: a count beyond them would compare
    // stale storage.
    if (count <= 0 || len <= 0 || !pattern || count > readableSize()) return nullptr;
    // Starting no earlier than count - len keeps count - off within the pattern's length. For the
    // pattern ABCD, the data xxAB and count 4, the hit at offset 2 compares 2 bytes and 2 is
    // returned. The earliest hit is the longest such prefix, and a whole pattern at the end counts
    // as well.
    int32_t from = count > len ? count - len : 0;
    int32_t found = scanByte(data_, readPos_, contiguousReadable(0), pattern[0], from, count,
                             [&](int32_t off) { return equalsAt(off, pattern, count - off); });
    return found < 0 ? nullptr : std::make_unique<int32_t>(found);
}

}  // namespace kutil::container
