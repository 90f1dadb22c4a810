#pragma once

#include <memory>
#include <mutex>

#include "util/container/system_buffer.h"

namespace knet::aio {
class HTTPClient;
}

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
    // When `f` took bytes out, the client that writes into the buffer
    // (setWriter) is told once the mutex is let go: a transport that holds
    // input for want of room goes on at once, not at its retry timer's tick.
    template <typename F>
    auto locked(F&& f) const {
        Pass pass(*this);
        return f(*buffer);
    }
    // True when bytes are readable, or when the other side holds the lock
    // (it may be writing): never waits, so it may run under another lock.
    bool mayHoldBytes() const {
        std::unique_lock<std::recursive_mutex> lock(*mutex, std::try_to_lock);
        return !lock.owns_lock() || buffer->readableSize() > 0;
    }

    // The client whose body goes into the buffer, held weakly; null: none.
    // Only a receive buffer handed to a client has one (attachRecvBuffer);
    // a new mutex (shareTransportMutex) drops the old transport's.
    void setWriter(const std::shared_ptr<aio::HTTPClient>& client);

private:
    // One locked() call: holds the mutex, and on its way out, once the
    // mutex is let go, wakes the writer if the call took bytes out.
    class Pass {
    public:
        explicit Pass(const LockedBuffer& record);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        const LockedBuffer& record_;
        std::unique_lock<std::recursive_mutex> lock_;
        int32_t readableBefore_;
    };

    // Guarded by `mutex`. Weak: the buffer outlives its clients (the pipe
    // keeps it across a change of protocol), and a client must never go
    // inside its own transport's mutex, which a strong reference released
    // in a pass could make happen.
    std::weak_ptr<aio::HTTPClient> writer_;
};

}  // namespace knet::p2p
