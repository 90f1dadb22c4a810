#include "util/container/byte_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace kutil::container {

ByteBuffer::ByteBuffer(uint8_t* data, int32_t length, uint32_t mode) { reset(data, length, mode); }

void ByteBuffer::reset(uint8_t* data, int32_t length, uint32_t mode) {
    if (length < 0) length = 0;
    if (!data && length >= 1) {
        storage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]());
        data = storage_.get();
        if (!data) length = 0;  // out of memory: a buffer without storage
    }
    data_ = data;
    position_ = 0;
    limit_ = capacity_ = length;
    mode_ = mode;
}

void ByteBuffer::flip() {
    if (mode_ != WriteMode) return;
    limit_ = position_;
    position_ = 0;
    mode_ = ReadMode;
}

void ByteBuffer::toWriteMode() {
    if (mode_ != ReadMode) return;
    position_ = limit_;
    mode_ = WriteMode;
}

ErrorHolder ByteBuffer::compact() {
    if (mode_ != ReadMode) return makeError(WrongMode);
    if (!data_) return makeError(NoStorage);
    const int32_t unread = available();
    if (unread > 0 && position_ > 0)
        std::memmove(data_, data_ + position_, static_cast<size_t>(unread));
    limit_ = unread;
    position_ = 0;
    return nullptr;
}

ErrorHolder ByteBuffer::setPosition(uint32_t n) {
    if (mode_ != WriteMode) return makeError(WrongMode);
    // Unsigned comparison: a negative position passed through refuses too.
    if (n > static_cast<uint32_t>(limit_)) return makeError(BadArgument);
    position_ = static_cast<int32_t>(n);
    return nullptr;
}

ErrorHolder ByteBuffer::advance(int32_t n) {
    if (mode_ != WriteMode) return makeError(WrongMode);
    if (n < 0) return makeError(BadArgument);
    if (remaining() < n) return makeError(OutOfRange);
    position_ += n;
    return nullptr;
}

ErrorHolder ByteBuffer::skip(int32_t n) {
    if (mode_ != ReadMode) return makeError(WrongMode);
    if (n > available() || n < -position_) return makeError(OutOfRange);
    position_ += n;
    return nullptr;
}

ErrorHolder ByteBuffer::checkWrite(int32_t n, bool argumentsValid) const {
    if (mode_ != WriteMode) return makeError(WrongMode);
    if (remaining() < n) return makeError(OutOfRange);
    if (!argumentsValid || n < 0) return makeError(BadArgument);
    if (!data_) return makeError(NoStorage);
    return nullptr;
}

ErrorHolder ByteBuffer::checkRead(int32_t n, bool argumentsValid) const {
    if (mode_ != ReadMode) return makeError(WrongMode);
    if (available() < n) return makeError(OutOfRange);
    if (!argumentsValid || n < 0) return makeError(BadArgument);
    if (!data_) return makeError(NoStorage);
    return nullptr;
}

ErrorHolder ByteBuffer::write(const void* source, int32_t n) {
    if (ErrorHolder e = checkWrite(n, source != nullptr)) return e;
    if (n > 0) std::memcpy(data_ + position_, source, static_cast<size_t>(n));
    position_ += n;
    return nullptr;
}

ErrorHolder ByteBuffer::read(int32_t n, void* destination) {
    if (ErrorHolder e = peek(n, destination)) return e;
    position_ += n;
    return nullptr;
}

ErrorHolder ByteBuffer::peek(int32_t n, void* destination) const {
    if (ErrorHolder e = checkRead(n, destination != nullptr)) return e;
    if (n > 0) std::memcpy(destination, data_ + position_, static_cast<size_t>(n));
    return nullptr;
}

ErrorHolder ByteBuffer::writeCString(const std::string& text) {
    if (mode_ != WriteMode) return makeError(WrongMode);
    if (text.size() >= static_cast<size_t>(remaining())) return makeError(OutOfRange);
    if (!data_) return makeError(NoStorage);
    std::memcpy(data_ + position_, text.data(), text.size());
    data_[position_ + static_cast<int32_t>(text.size())] = 0;
    position_ += static_cast<int32_t>(text.size()) + 1;
    return nullptr;
}

ErrorHolder ByteBuffer::readCString(std::string& text) {
    if (mode_ != ReadMode) return makeError(WrongMode);
    if (available() <= 0) return makeError(OutOfRange);
    if (!data_) return makeError(NoStorage);
    const uint8_t* start = data_ + position_;
    const void* end = std::memchr(start, 0, static_cast<size_t>(available()));
    if (!end) return makeError(OutOfRange);  // unterminated before the limit
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
    text.assign(reinterpret_cast<const char*>(start), length);
    position_ += static_cast<int32_t>(length) + 1;
    return nullptr;
}

ErrorHolder ByteBuffer::printf(const char* format, ...) {
    if (mode_ != WriteMode) return makeError(WrongMode);
    if (!format) return makeError(BadArgument);
    const int32_t room = remaining();
    va_list args;
    va_start(args, format);
    // With no room (or no storage) nothing is written; the length is still measured.
    const int length =
        std::vsnprintf(room > 0 && data_ ? reinterpret_cast<char*>(data_ + position_) : nullptr,
                       room > 0 && data_ ? static_cast<size_t>(room) : 0, format, args);
    va_end(args);
    if (length < 0) return makeError(BadArgument);
    if (length >= room) return makeError(OutOfRange);  // the zero byte must fit too
    if (!data_) return makeError(NoStorage);
    position_ += length;
    return nullptr;
}

ErrorHolder ByteBuffer::readInt32(int32_t& value) {
    if (ErrorHolder e = checkRead(4, true)) return e;
    std::memcpy(&value, data_ + position_, 4);
    position_ += 4;
    return nullptr;
}

ErrorHolder ByteBuffer::readInt64(int64_t& value) {
    if (ErrorHolder e = checkRead(8, true)) return e;
    std::memcpy(&value, data_ + position_, 8);
    position_ += 8;
    return nullptr;
}

ErrorHolder ByteBuffer::writeFloat(float value) {
    static_assert(sizeof(float) == 4, "4-byte float expected");
    return write(&value, 4);
}

ErrorHolder ByteBuffer::writeDouble(double value) {
    static_assert(sizeof(double) == 8, "8-byte double expected");
    return write(&value, 8);
}

void ByteBuffer::storeOrdered(uint8_t* out, uint64_t value, int n, bool bigEndian) {
    for (int k = 0; k < n; ++k) {
        const uint8_t byte = static_cast<uint8_t>(value >> ((n - 1 - k) * 8));
        out[bigEndian ? k : n - 1 - k] = byte;
    }
}

uint64_t ByteBuffer::loadOrdered(const uint8_t* in, int n, bool bigEndian) {
    uint64_t value = 0;
    for (int k = 0; k < n; ++k) {
        const uint8_t byte = in[bigEndian ? k : n - 1 - k];
        value |= static_cast<uint64_t>(byte) << ((n - 1 - k) * 8);
    }
    return value;
}

}  // namespace kutil::container
