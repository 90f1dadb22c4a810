#include "net/aio/client.h"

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

int64_t Client::readTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return readTimeout_;
}

}  // namespace knet::aio
