#pragma once

#include <memory>
#include <mutex>

#include "util/container/system_buffer.h"

namespace knet::p2p {

// A byte buffer that crosses threads, with the one mutex both of its sides
// take around every call (SystemBuffer has no lock of its own). The service
// makes the record; a protocol whose transport commits under a mutex of its
// own puts that mutex here in its first setRecvBuffer, before the record is
// reported to the pipe. After that both fields stay as they are.
struct LockedBuffer {
    std::shared_ptr<kutil::container::SystemBuffer> buffer;
    std::shared_ptr<std::mutex> mutex;

    // A buffer of `capacity` bytes with a fresh mutex; null when memory runs out.
    static std::shared_ptr<LockedBuffer> create(int32_t capacity);

    // Runs `f(SystemBuffer&)` with the mutex held and returns its result.
    template <typename F>
    auto locked(F&& f) const {
        std::lock_guard<std::mutex> lock(*mutex);
        return f(*buffer);
    }
};

}  // namespace knet::p2p
