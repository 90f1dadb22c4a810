#include "net/aio/ssl_client.h"

#include <map>
#include <mutex>

#include <openssl/ssl.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>

#include "net/aio/aio_error.h"
#include "net/aio/peer_pin_store.h"
#include "net/aio/runner.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";

// The plain bufferevent under a TLS filter, without BEV_OPT_UNLOCK_CALLBACKS.
constexpr int kUnderlyingOptions =
    BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS;

void freeBuffer(evbuffer** buffer) {
    if (*buffer) {
        evbuffer_free(*buffer);
        *buffer = nullptr;
    }
}

// The TLS filter does its reads, writes and handshake steps in the
// callbacks of the plain bufferevent below it and counts on them holding
// the bufferevent's lock, which it shares; a send from another thread takes
// that lock too. The plain connections of the transport run their
// callbacks unlocked, so the connected socket moves to a plain bufferevent
// whose callbacks keep the lock before the filter goes on top. Nothing has
// been read or written on the connection yet (the client speaks first).
bool lockFilterCallbacks(TCPContext& context) {
    Runner* runner = context.runner();
    event_base* base = runner ? runner->base() : nullptr;
    const evutil_socket_t fd = bufferevent_getfd(context.bev);
    if (!base || fd < 0) return false;
    bufferevent* locked = bufferevent_socket_new(base, fd, kUnderlyingOptions);
    if (!locked) return false;
    // The old bufferevent lets go of the socket instead of closing it.
    bufferevent_setfd(context.bev, -1);
    utils::freeBufferEvent(&context.bev);
    context.bev = locked;
    return true;
}

// libevent makes the BIO method of its TLS filters on first use without a
// lock, so two runners starting their first handshakes at once would each
// make one (one is lost). One filter made here, once and before any other,
// makes it; later filters find it.
void prepareFilterMethod() {
    static std::once_flag once;
    std::call_once(once, [] {
        event_base* base = event_base_new();
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
        bufferevent* plain =
            base ? bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE) : nullptr;
        if (plain && ssl) {
            // The filter owns both and frees them; in the open state it
            // starts no handshake.
            bufferevent* filter = bufferevent_openssl_filter_new(
                base, plain, ssl, BUFFEREVENT_SSL_OPEN, BEV_OPT_CLOSE_ON_FREE);
            if (filter) bufferevent_free(filter);
        } else {
            if (plain) bufferevent_free(plain);
            SSL_free(ssl);
        }
        SSL_CTX_free(ctx);
        if (base) event_base_free(base);
    });
}

// The record of the latest handshake with each server trusted on first
// use. Only those servers are kept (the management servers a user logs in
// to), so the table stays as short as that list. Written on runner threads,
// read from any thread.
class FirstUseHandshakes {
public:
    void remember(const std::shared_ptr<SSLManager::PeerCheck>& check) {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_[key(check->host(), check->port())] = check;
    }
    std::string failure(const std::string& host, int port) {
        std::shared_ptr<SSLManager::PeerCheck> check;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = latest_.find(key(host, port));
            if (it != latest_.end()) check = it->second;
        }
        return check ? check->failure() : std::string();
    }

private:
    // Keyed as the pins are, so a server's pin and its handshake agree.
    using Key = PeerPinStore::Key;
    static Key key(const std::string& host, int32_t port) { return PeerPinStore::key(host, port); }

    std::mutex mutex_;
    // Guarded by mutex_.
    std::map<Key, std::shared_ptr<SSLManager::PeerCheck>> latest_;
};

// Never destroyed, like the SSL manager: a runner may still start a
// handshake while static objects go away.
FirstUseHandshakes& firstUseHandshakes() {
    static FirstUseHandshakes* const handshakes = new FirstUseHandshakes();
    return *handshakes;
}

}  // namespace

SSLClient::SSLClient() = default;

std::shared_ptr<SSLClient> SSLClient::create(const RunnerOptions& options) {
    std::shared_ptr<SSLClient> client(new SSLClient());
    TCPManager::instance().addInstance(client, std::make_shared<TCPContext>(), options);
    return client;
}

SSLClient::~SSLClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ssl_ = nullptr;
    freeBuffer(&pendingSend_);
}

kutil::ErrorHolder SSLClient::init(const std::string& host, int port) {
    return initWithCertName(host, port, std::string());
}

kutil::ErrorHolder SSLClient::initWithCertName(const std::string& host, int port,
                                               const std::string& certName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sslState_ = kTcpConnecting;
    // A previous connection's TLS object goes with its bufferevent.
    ssl_ = nullptr;
    peerCheck_.reset();
    freeBuffer(&pendingSend_);
    pendingSend_ = evbuffer_new();
    certName_ = certName;
    return TCPClient::init(host, port);
}

CountResult SSLClient::send(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sslState_ == kIdle) return CountResult::fail(error::kNoContext);
    if ((sslState_ == kTcpConnecting || sslState_ == kHandshaking) && pendingSend_) {
        if (length < 0 || (!data && length > 0)) return CountResult::fail(error::kSendRefused);
        if (length > 0 && evbuffer_add(pendingSend_, data, static_cast<size_t>(length)) != 0) {
            return CountResult::fail(error::kEventAdd);
        }
        return CountResult::ok(length);
    }
    return TCPManager::instance().send(this, data, length);
}

kutil::ErrorHolder SSLClient::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sslState_ = kIdle;
    ssl_ = nullptr;
    return TCPClient::close();
}

void SSLClient::notifyConnected() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ssl_) {
        startHandshake();
    } else {
        finishHandshake();
    }
}

void SSLClient::startHandshake() {
    TCPManager& manager = TCPManager::instance();
    sslState_ = kHandshaking;
    // No read time-out runs during the handshake; the connect time-out
    // bounds it instead.
    manager.clearTimeouts(this);
    ssl_ = SSLManager::instance().newSSL(host_, port_, certName_, &peerCheck_);
    if (!ssl_) {
        kutil::Log::print(kutil::Log::Error, kTag, "new open ssl failed, instance %p",
                          static_cast<void*>(this));
        reportError(error::kEventAdd, true);
        return;
    }
    if (peerCheck_ && peerCheck_->trustOnFirstUse()) firstUseHandshakes().remember(peerCheck_);
    auto context = std::static_pointer_cast<TCPContext>(manager.findContext(this));
    if (!context || !context->bev || !lockFilterCallbacks(*context)) {
        // The TLS object never reached a bufferevent that would free it.
        SSL_free(ssl_);
        ssl_ = nullptr;
        reportError(error::kEventAdd, true);
        return;
    }
    prepareFilterMethod();
    // On failure the filter's constructor has already freed the TLS object.
    if (auto e = manager.startSSL(this, ssl_)) {
        ssl_ = nullptr;
        reportError(*e, true);
    }
}

void SSLClient::finishHandshake() {
    if (!peerCheck_ || !SSLManager::instance().confirmPeer(ssl_, *peerCheck_)) {
        reportError(error::kHandshakeFailed, true);
        return;
    }
    if (pendingSend_ && evbuffer_get_length(pendingSend_) > 0) {
        TCPManager::instance().sendBuffer(this, pendingSend_);
    }
    freeBuffer(&pendingSend_);
    sslState_ = kEstablished;
    TCPClient::notifyConnected();
}

int32_t SSLClient::sslState() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sslState_;
}

std::string SSLClient::peerFingerprint() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return peerCheck_ ? peerCheck_->fingerprint() : std::string();
}

std::string SSLClient::certificateError() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return peerCheck_ ? peerCheck_->failure() : std::string();
}

std::string SSLClient::lastCertificateError(const std::string& host, int port) {
    return firstUseHandshakes().failure(host, port);
}

}  // namespace knet::aio
