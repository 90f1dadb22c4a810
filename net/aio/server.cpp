/*
 * Guards a listening endpoint's connect and read time-outs, 5000 ms each until set, with the
 * endpoint's recursive mutex, so a thread already holding it may call these too.
 */
#include "net/aio/server.h"

namespace knet::aio {

void Server::setReadTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    readTimeout_ = ms;
}

void Server::setConnectTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connectTimeout_ = ms;
}

int64_t Server::connectTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connectTimeout_;
}

int64_t Server::readTimeout() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return readTimeout_;
}

}  // namespace knet::aio
