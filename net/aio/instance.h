#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/client_callbacks.h"
#include "net/aio/count_result.h"
#include "net/aio/grow_buffer.h"
#include "util/error_holder.h"

namespace kutil::container {
class SystemBuffer;
}

namespace knet::aio {

class InstanceContext;

// The endpoint a user holds: addressing, callbacks, staging buffer and the
// recursive mutex. The transport's working state lives in an InstanceContext
// kept by the transport's manager.
//
// Threads: every operation takes mutex_ for its whole run and holds it while
// a callback runs; libevent callbacks of the endpoint run on its runner
// thread and take the same mutex. So a callback may call back into its own
// endpoint (send, close) and callbacks of one endpoint never overlap.
class Instance {
public:
    Instance();
    virtual ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Stores the address and starts the transport's work at once (a client
    // resolves and connects, a server listens).
    virtual kutil::ErrorHolder init(const std::string& host, int port) = 0;
    virtual CountResult send(const char* data, int length) = 0;
    // Removes the endpoint from its manager. Never fails; twice is harmless.
    virtual kutil::ErrorHolder close() = 0;
    // Empties the staging buffer; with dropCallbacks also all callbacks. The
    // connection stays.
    virtual void reset(bool dropCallbacks);
    // The connection stands: calls onConnected.
    virtual void notifyConnected();

    void setCallbacks(const ClientCallbacks& callbacks);
    // Calls onSent.
    void notifySent();
    // Logs the error; with needClose and closeOnError closes the endpoint
    // first; then calls onError.
    void reportError(int code, bool needClose);
    // The framework read path: reads through the context's `read` into the
    // body buffer or the staging buffer and hands the bytes to the receive
    // callback. The count is what the receiver consumed.
    CountResult readFrom(InstanceContext& context, int maxSize);
    // The receiver's receiveRoom; -1 (no limit) without one.
    int receiveRoom();

    // Reads go into `buffer` instead of the staging buffer while one is set.
    void setBodyBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    std::shared_ptr<kutil::container::SystemBuffer> bodyBuffer() const;
    // Whether a reported error with needClose closes the endpoint (default).
    void setCloseOnError(bool on);
    bool closeOnError() const;

    std::string host() const;
    int port() const;
    const GrowBuffer* stagingBuffer() const { return stagingBuffer_.get(); }

    std::recursive_mutex& mutex() const { return mutex_; }

protected:
    mutable std::recursive_mutex mutex_;
    // Guarded by mutex_.
    std::string host_;
    std::string address_;
    int32_t port_ = -1;
    bool closeOnError_ = true;
    std::unique_ptr<GrowBuffer> stagingBuffer_;
    std::shared_ptr<kutil::container::SystemBuffer> bodyBuffer_;
    ClientCallbacks callbacks_;
};

}  // namespace knet::aio
