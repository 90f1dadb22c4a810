#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "util/error_holder.h"

namespace kutil::container {

// Linear byte buffer for building and parsing byte-oriented records
// (container boxes, stream packets, protocol headers): storage with a
// position, a limit and a capacity, used either for writing or for reading.
//
// Write mode: `position` is where the next byte goes; `remaining()` is the
// room up to `capacity`. `flip()` turns the written bytes into readable ones.
// Read mode: `position` is the next byte to read; `available()` counts the
// bytes up to `limit`. `compact()` keeps the unread tail at the start;
// `toWriteMode()` appends after the bytes already there.
//
// Integers are written and read with a chosen width (1 to 8 bytes) and byte
// order, so one buffer serves big-endian wire and file formats as well as
// little-endian native records; positions need no alignment.
//
// Every operation that can fail returns an error holder (null on success)
// and then leaves every field unchanged. Checks run in a fixed order: mode,
// room or readable bytes, arguments, storage.
//
// One thread at a time; the buffer has no lock.
class ByteBuffer {
public:
    enum Mode : uint32_t {
        ReadMode = 0,
        WriteMode = 1,
    };

    // Codes carried by the error results.
    enum Error : int32_t {
        BadArgument = 0,  // null source or destination, negative length or width, width above 8,
                          // position beyond the limit, text that cannot be formatted
        OutOfRange = 1,   // too little room (write) or too few readable bytes (read)
        WrongMode = 2,    // the operation needs the other mode
        NoStorage = 3,    // there is no storage (`data()` is null)
    };

    // No storage, read mode.
    ByteBuffer() = default;
    // Over `length` bytes of the caller's `data` (never freed here), or, when
    // `data` is null and `length` >= 1, over `length` zeroed bytes of its own.
    // A negative length counts as 0.
    ByteBuffer(uint8_t* data, int32_t length, uint32_t mode);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Starts over as the constructor does. Storage of its own is replaced only
    // when new storage is allocated; over caller memory it stays owned, unused,
    // until the next reset or the destructor.
    void reset(uint8_t* data, int32_t length, uint32_t mode);

    // Write mode to read mode over the bytes written; nothing in read mode.
    void flip();
    // Read mode to write mode, appending after the limit; nothing in write mode.
    void toWriteMode();
    // Read mode: moves the unread bytes to the start (position 0).
    ErrorHolder compact();
    // Position 0 in either mode.
    void rewind() { position_ = 0; }

    int32_t position() const { return position_; }
    int32_t limit() const { return limit_; }
    int32_t capacity() const { return capacity_; }
    uint32_t mode() const { return mode_; }
    uint8_t* data() const { return data_; }
    // Room for writing: capacity - position.
    int32_t remaining() const { return capacity_ - position_; }
    // Bytes left to read: limit - position.
    int32_t available() const { return limit_ - position_; }
    // Where a direct write goes; `advance` afterwards.
    uint8_t* writePointer() const { return data_ ? data_ + position_ : nullptr; }

    // Write mode: position = n, for n up to the limit.
    ErrorHolder setPosition(uint32_t n);
    // Write mode: moves past `n` bytes written at `writePointer()`.
    ErrorHolder advance(int32_t n);
    // Read mode: moves by `n`, backwards when negative, within 0 .. limit.
    ErrorHolder skip(int32_t n);

    ErrorHolder write(const void* source, int32_t n);
    ErrorHolder read(int32_t n, void* destination);
    ErrorHolder peek(int32_t n, void* destination) const;

    // The text and one zero byte.
    ErrorHolder writeCString(const std::string& text);
    // The zero-terminated text at the position; it must end before the limit.
    ErrorHolder readCString(std::string& text);
    // Formats into the room left and advances by the text's length. The text
    // and its zero byte must fit; otherwise OutOfRange and the position stays.
    ErrorHolder printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Native (little-endian) layout.
    ErrorHolder readInt32(int32_t& value);
    ErrorHolder readInt64(int64_t& value);
    ErrorHolder writeFloat(float value);
    ErrorHolder writeDouble(double value);

    // Integers of `n` bytes (-1: the size of T) in the chosen byte order.
    // `write` stores the low n bytes of the value; a width above the size of
    // T gives leading zero bytes. `read` and `peek` zero-extend the n bytes
    // and keep the low bits that fit into T. `peek` reads at `offset` (-1: the
    // position) without moving.
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    ErrorHolder write(T value, int n = -1, bool bigEndian = true);
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    ErrorHolder read(T& value, int n = -1, bool bigEndian = true);
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    ErrorHolder peek(T& value, int offset = -1, int n = -1, bool bigEndian = true) const;

    ErrorHolder writeUInt8(uint8_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeUInt16(uint16_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeUInt32(uint32_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeUInt64(uint64_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeInt8(int8_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeInt16(int16_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeInt32(int32_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }
    ErrorHolder writeInt64(int64_t v, int n = -1, bool bigEndian = true) {
        return write(v, n, bigEndian);
    }

    ErrorHolder readUInt8(uint8_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    ErrorHolder readUInt16(uint16_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    ErrorHolder readUInt32(uint32_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    ErrorHolder readUInt64(uint64_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    ErrorHolder readInt8(int8_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    ErrorHolder readInt16(int16_t& v, int n = -1, bool bigEndian = true) {
        return read(v, n, bigEndian);
    }
    // With a width and an order; without them these read the native layout.
    ErrorHolder readInt32(int32_t& v, int n, bool bigEndian) { return read(v, n, bigEndian); }
    ErrorHolder readInt64(int64_t& v, int n, bool bigEndian) { return read(v, n, bigEndian); }

    ErrorHolder peekUInt8(uint8_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekUInt16(uint16_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekUInt32(uint32_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekUInt64(uint64_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekInt8(int8_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekInt16(int16_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekInt32(int32_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }
    ErrorHolder peekInt64(int64_t& v, int offset = -1, int n = -1, bool bigEndian = true) const {
        return peek(v, offset, n, bigEndian);
    }

    static constexpr int kMaxIntegerWidth = 8;

private:
    // The low `n` bytes of `value` at `out`, most significant first when `bigEndian`.
    static void storeOrdered(uint8_t* out, uint64_t value, int n, bool bigEndian);
    // The inverse: `n` bytes at `in` assembled into a zero-extended number.
    static uint64_t loadOrdered(const uint8_t* in, int n, bool bigEndian);
    // The checks of a read or write of `n` bytes, in their order.
    ErrorHolder checkRead(int32_t n, bool argumentsValid) const;
    ErrorHolder checkWrite(int32_t n, bool argumentsValid) const;

    uint8_t* data_ = nullptr;             // storage in use: the caller's or `storage_`
    std::unique_ptr<uint8_t[]> storage_;  // owned allocation, possibly unused
    int32_t position_ = 0;
    int32_t limit_ = 0;
    int32_t capacity_ = 0;
    uint32_t mode_ = ReadMode;
};

template <typename T, typename>
ErrorHolder ByteBuffer::write(T value, int n, bool bigEndian) {
    if (n == -1) n = static_cast<int>(sizeof(T));
    if (ErrorHolder e = checkWrite(n, n <= kMaxIntegerWidth)) return e;
    storeOrdered(data_ + position_,
                 static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), n, bigEndian);
    position_ += n;
    return nullptr;
}

template <typename T, typename>
ErrorHolder ByteBuffer::read(T& value, int n, bool bigEndian) {
    if (n == -1) n = static_cast<int>(sizeof(T));
    if (ErrorHolder e = checkRead(n, n <= kMaxIntegerWidth)) return e;
    value = static_cast<T>(loadOrdered(data_ + position_, n, bigEndian));
    position_ += n;
    return nullptr;
}

template <typename T, typename>
ErrorHolder ByteBuffer::peek(T& value, int offset, int n, bool bigEndian) const {
    if (n == -1) n = static_cast<int>(sizeof(T));
    const int64_t at = offset == -1 ? position_ : offset;
    if (mode_ != ReadMode) return makeError(WrongMode);
    if (limit_ - at < n) return makeError(OutOfRange);
    if (n < 0 || n > kMaxIntegerWidth || at < 0) return makeError(BadArgument);
    if (!data_) return makeError(NoStorage);
    value = static_cast<T>(loadOrdered(data_ + at, n, bigEndian));
    return nullptr;
}

}  // namespace kutil::container
