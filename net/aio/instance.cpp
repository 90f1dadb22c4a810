#include "net/aio/instance.h"

#include "net/aio/aio_error.h"
#include "net/aio/instance_context.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace knet::aio {

Instance::Instance() = default;

Instance::~Instance() = default;

void Instance::reset(bool dropCallbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stagingBuffer_) stagingBuffer_->clear();
    if (dropCallbacks) callbacks_ = ClientCallbacks{};
}

// Callbacks are copied before they run: a callback may replace or drop the
// endpoint's callbacks (reset, setCallbacks) while it runs.
void Instance::notifyConnected() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (auto cb = callbacks_.onConnected) cb();
}

void Instance::setCallbacks(const ClientCallbacks& callbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    callbacks_ = callbacks;
}

void Instance::notifySent() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (auto cb = callbacks_.onSent) cb();
}

void Instance::reportError(int code, bool needClose) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    kutil::Log::print(kutil::Log::Error, "AIO", "recv error from %p, error %d, needClose %d\n",
                      static_cast<void*>(this), code, needClose ? 1 : 0);
    if (needClose && closeOnError_) close();
    if (auto cb = callbacks_.onError) cb(code);
}

int Instance::receiveRoom() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!callbacks_.receiveRoom) return -1;
    const int room = callbacks_.receiveRoom();
    return room < 0 ? -1 : room;
}

CountResult Instance::readFrom(InstanceContext& context, int maxSize) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (bodyBuffer_) {
        std::shared_ptr<kutil::container::SystemBuffer> buffer = bodyBuffer_;
        char* at = buffer->writePointer();
        int room = buffer->contiguousWritable();
        if (room > maxSize) room = maxSize;
        CountResult got = context.read(at, room);
        if (got.failed() || got.count() == 0) return got;
        const int count = got.count();
        if (auto cb = callbacks_.onBufferReceive) {
            int consumed = cb(buffer, at, count);
            return CountResult::ok(consumed < 0 ? 0 : (consumed > count ? count : consumed));
        }
        buffer->commitWrite(count);
        return CountResult::ok(count);
    }
    if (!stagingBuffer_) stagingBuffer_ = GrowBuffer::create();
    if (!stagingBuffer_->initialised() &&
        stagingBuffer_->init(GrowBuffer::kDefaultSize, GrowBuffer::kDefaultMaxCapacity,
                             GrowBuffer::kDefaultGrowFactor)
            .failed()) {
        return CountResult::fail(error::kStagingInit);
    }
    if (maxSize < 0) maxSize = 0;
    char* at = stagingBuffer_->reserve(maxSize + 1);
    if (!at) return CountResult::fail(error::kReadBuffer);
    CountResult got = context.read(at, maxSize);
    if (got.failed() || got.count() == 0) return got;
    const int count = got.count();
    at[count] = '\0';
    int consumed = 0;
    if (auto cb = callbacks_.onReceive) consumed = cb(at, count);
    // The staging buffer is reused, not freed; a callback may have dropped it.
    if (stagingBuffer_) stagingBuffer_->clear();
    // A receiver cannot take more than it was given, nor less than nothing.
    if (consumed < 0) consumed = 0;
    if (consumed > count) consumed = count;
    return CountResult::ok(consumed);
}

void Instance::setBodyBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bodyBuffer_ = std::move(buffer);
}

std::shared_ptr<kutil::container::SystemBuffer> Instance::bodyBuffer() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bodyBuffer_;
}

void Instance::setCloseOnError(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closeOnError_ = on;
}

bool Instance::closeOnError() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return closeOnError_;
}

std::string Instance::host() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return host_;
}

int Instance::port() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return port_;
}

}  // namespace knet::aio
