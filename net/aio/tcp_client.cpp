/*
 * Forwards each call on a stream client to the process-wide TCPManager, which does the connecting,
 * sending and closing. The client itself keeps the host, port and timeouts, and each public call
 * holds its recursive mutex while the manager works on it. create must come first, since it
 * registers the client and its TCPContext with the manager.
 */
#include "net/aio/tcp_client.h"

#include "net/aio/aio_error.h"
#include "net/aio/runner.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/utils/url.h"
#include "util/log/log.h"

namespace knet::aio {

TCPClient::TCPClient() = default;

std::shared_ptr<TCPClient> TCPClient::create(const RunnerOptions& options) {
    // The constructor is protected, which rules out std::make_shared. Registration needs the
    // finished shared_ptr and so cannot move into the constructor.
    std::shared_ptr<TCPClient> client(new TCPClient());
    TCPManager::instance().addInstance(client, std::make_shared<TCPContext>(), options);
    return client;
}

TCPClient::~TCPClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TCPManager::instance().close(this);
}

kutil::ErrorHolder TCPClient::init(const std::string& host, int port) {
    // The connect's task on the runner takes this client's mutex: the runner
    // is woken once the mutex is let go.
    Runner::WakeLater wakeLater;
    // Declared after wakeLater on purpose: locals are destroyed in reverse order, so the mutex is
    // released before the runner is woken.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int schemePort = -1;
    host_ = utils::defaultPortOfUrl(host, &schemePort);
    port_ = schemePort;
    if (port < 0 || port > 65535) {
        kutil::Log::print(kutil::Log::Error, "AIO", "tcpclient %p Param error port: %d ",
                          static_cast<void*>(this), port);
        return kutil::makeError(error::kBadParameter);
    }
    port_ = port;
    return TCPManager::instance().open(this, -1, true);
}

CountResult TCPClient::send(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().send(this, data, length);
}

kutil::ErrorHolder TCPClient::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().close(this);
}

void TCPClient::setReadTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Stored before the manager is called, because applyReadTimeout is given only the client, not
    // the value.
    readTimeout_ = ms;
    TCPManager::instance().applyReadTimeout(this);
}

kutil::ErrorHolder TCPClient::setSendTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Zero and negative values select the default instead of switching the timeout off.
    sendTimeout_ = ms < 1 ? kDefaultSendTimeoutMs : ms;
    TCPManager::instance().applyReadTimeout(this);
    return nullptr;
}

kutil::ErrorHolder TCPClient::setRemainDataTimeout(int64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().setRemainDataTimeout(this, ms, TCPManager::kReadRetryStepMs);
}

kutil::ErrorHolder TCPClient::setReadHighWatermark(int bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().setReadHighWatermark(this, bytes);
}

kutil::ErrorHolder TCPClient::resumeReceive() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().resumeReceive(this);
}

kutil::ErrorHolder TCPClient::getLocalAddress(std::string& address, int& port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().getLocalAddress(this, address, port);
}

}  // namespace knet::aio
