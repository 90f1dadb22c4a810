/*
 * Keeps the endpoint's peer and options, and passes socket work to the one UDTManager under the
 * endpoint's mutex. create() registers the client with a fresh UDTContext before handing it out.
 * init() and connectWith() both end in the manager's connect, which receives the stored options,
 * so setOption() itself touches no socket.
 */
#include "net/aio/udt_client.h"

#include "net/aio/aio_error.h"
#include "net/aio/udt_context.h"
#include "net/aio/udt_manager.h"

namespace knet::aio {

UDTClient::UDTClient() = default;

std::shared_ptr<UDTClient> UDTClient::create(const RunnerOptions& options) {
    // The constructor is protected, which rules out make_shared here.
    std::shared_ptr<UDTClient> client(new UDTClient());
    UDTManager::instance().addInstance(client, std::make_shared<UDTContext>(), options);
    return client;
}

// No shared_ptr to this client can be obtained any more, so the manager is given the bare address.
// The mutex belongs to a base and outlives this body.
UDTClient::~UDTClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    UDTManager::instance().close(this);
}

kutil::ErrorHolder UDTClient::init(const std::string& host, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    host_ = host;
    address_ = host;
    port_ = port;
    // Here -1 means no descriptor is handed in, and port 0 lets the system choose one.
    return UDTManager::instance().connect(this, -1, options_, 0);
}

CountResult UDTClient::send(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDTManager::instance().send(this, data, length);
}

kutil::ErrorHolder UDTClient::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDTManager::instance().close(this);
}

// Takes no lock, since it neither reads nor changes any state.
kutil::ErrorHolder UDTClient::setRemainDataTimeout(int64_t) {
    return kutil::makeError(error::kNotSupported);
}

kutil::ErrorHolder UDTClient::setReadHighWatermark(int) {
    return kutil::makeError(error::kNotSupported);
}

kutil::ErrorHolder UDTClient::attachSocket(int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDTManager::instance().attachSocket(this, fd);
}

CountResult UDTClient::detachSocket() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDTManager::instance().detachSocket(this);
}

kutil::ErrorHolder UDTClient::connectWith(const std::string& host, int port, int fd,
                                          int localPort) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    host_ = host;
    address_ = host;
    port_ = port;
    return UDTManager::instance().connect(this, fd, options_, localPort);
}

CountResult UDTClient::sendBufferFree() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return UDTManager::instance().sendBufferFree(this, options_.mss);
}

kutil::ErrorHolder UDTClient::setOption(int32_t value, int32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The result tells only whether `kind` is known; `value` is stored as given. An unknown kind
    // leaves the options unchanged.
    switch (kind) {
        case UDTOptions::kRendezvous:
            options_.rendezvous = value;
            break;
        case UDTOptions::kNoLinger:
            options_.noLinger = value;
            break;
        case UDTOptions::kMss:
            options_.mss = value;
            break;
        case UDTOptions::kSendBufferSize:
            options_.sendBufferSize = value;
            break;
        case UDTOptions::kRecvBufferSize:
            options_.recvBufferSize = value;
            break;
        default:
            return kutil::makeError(error::kBadParameter);
    }
    return nullptr;
}

UDTOptions UDTClient::options() const {
    // Returns a copy made under the lock, so a concurrent setOption() cannot alter what the caller
    // holds.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return options_;
}

}  // namespace knet::aio
