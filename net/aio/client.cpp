#include "net/aio/client.h"

#include "net/aio/aio_error.h"

namespace knet::aio {

void Client::setReadTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    readTimeout_ = ms;
}

void Client::setConnectTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connectTimeout_ = ms;
}

int64_t Client::connectTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connectTimeout_;
}

kutil::ErrorHolder Client::setSendTimeout(int64_t) { return kutil::makeError(error::kNotSupported); }

kutil::ErrorHolder Client::resumeReceive() { return kutil::makeError(error::kNotSupported); }

int64_t Client::sendTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sendTimeout_;
}

int64_t Client::readTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return readTimeout_;
}

}  // namespace knet::aio
