#pragma once

#include <memory>
#include <mutex>

#include "util/container/system_buffer.h"

namespace knet::p2p {

// A byte buffer that crosses threads, with the one mutex both of its sides
// take around every call (SystemBuffer has no lock of its own). The service
// makes the record; a protocol whose transport commits under the
// transport's own (recursive) mutex puts that mutex here in its first
// setRecvBuffer, before the record is reported to the pipe, as an aliasing
// shared pointer that keeps the transport alive. After that both fields stay
// as they are.
struct LockedBuffer {
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    std::shared_ptr<std::recursive_mutex> mutex;

    // A buffer of `capacity` bytes with a fresh mutex; null when memory runs out.
    static std::shared_ptr<LockedBuffer> create(int32_t capacity);

    // Runs `f(SystemBuffer&)` with the mutex held and returns its result.
    template <typename F>
    auto locked(F&& f) const {
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        return f(*buffer);
    }
    // True when bytes are readable, or when the other side holds the lock
    // (it may be writing): never waits, so it may run under another lock.
    bool mayHoldBytes() const {
        std::unique_lock<std::recursive_mutex> lock(*mutex, std::try_to_lock);
        return !lock.owns_lock() || buffer->readableSize() > 0;
    }
};

}  // namespace knet::p2p
