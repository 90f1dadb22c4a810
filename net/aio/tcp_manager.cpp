#include "net/aio/tcp_manager.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>

#include <openssl/ssl.h>

#include "net/aio/aio_error.h"
#include "net/aio/callback_target.h"
#include "net/aio/count_result.h"
#include "net/aio/endpoint_timer.h"
#include "net/aio/host_info.h"
#include "net/aio/monotonic_clock.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_server.h"
#include "net/utils/address.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr int kListenerOptions =
    LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_REUSEABLE | LEV_OPT_THREADSAFE;
// The staging buffer holds at most this much (with its terminating zero), so
// one delivery never offers more.
constexpr size_t kMaxDelivery = GrowBuffer::kDefaultMaxCapacity - 1;
// The library reads at most 4 KiB per readiness of a socket and hands each
// read to the read callback on its own; the callback then reads on from the
// socket itself, up to this much per pass, so that one delivery carries what
// the socket holds.
constexpr size_t kReadPassBytes = 4u << 20;
// The largest single read of such a pass, so that the input grows by chains
// of at most about this size.
constexpr size_t kReadPieceBytes = 1u << 20;
// The event callback of a read that meets an end of the stream runs
// deferred, after the delivery of the bytes before it, as the library's own.
static_assert(TCPManager::kBuffereventOptions ==
                  (BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS |
                   BEV_OPT_UNLOCK_CALLBACKS),
              "bufferevent options");

// Every connection's socket is made here, close-on-exec from the start (the
// library makes its own without): a program started while connections stand,
// the installer of an update say, must not inherit them and keep them open,
// and the devices' session slots taken, after the client has quit.
int newStreamSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// How much a read pass may take from a TLS filter's socket. The filter
// clears its socket's read high-water mark and, once its own input reaches
// its mark, stops the socket's reads without the socket's enabled flags
// showing it: read on regardless, the socket's input would take what the
// peer sends as fast as it comes, however slowly the receiver takes it. So
// what is still encrypted counts with what the filter holds against the
// filter's mark, and the kernel's buffers and the peer wait for the rest.
size_t tlsReadRoom(bufferevent* filter, bufferevent* socket) {
    if (!(bufferevent_get_enabled(filter) & EV_READ)) return 0;
    size_t high = 0;
    bufferevent_getwatermark(filter, EV_READ, nullptr, &high);
    if (high == 0) return kReadPassBytes;
    const size_t held =
        evbuffer_get_length(bufferevent_get_input(filter)) + evbuffer_get_length(bufferevent_get_input(socket));
    return held >= high ? 0 : high - held;
}

// The TLS filter calls its write callback once it has encrypted its output
// into its socket's, where the bytes may wait long after. The socket's
// output running empty calls it again (deferred, as every callback of
// ours), so that the drain reported is the system's.
//
// The filter is found through its socket, never kept: a freed filter lets
// go of its socket at once but the socket lives on until the filter's
// finalizer has run, still writing what it holds, and a trigger on the
// filter in between would take and drop a reference of a bufferevent
// already at none (its teardown run twice, the socket's count taken below
// zero: an abort). The filter is its socket's callback argument while it
// stands; freeing it clears the socket's callbacks under the lock they
// share, which is held here.
void onTlsSocketOutput(evbuffer*, const evbuffer_cb_info* info, void* socket) {
    if (info->n_deleted == 0 || info->orig_size + info->n_added != info->n_deleted) return;
    bufferevent_event_cb eventCb = nullptr;
    void* filter = nullptr;
    bufferevent_getcb(static_cast<bufferevent*>(socket), nullptr, nullptr, &eventCb, &filter);
    if (eventCb && filter) bufferevent_trigger(static_cast<bufferevent*>(filter), EV_WRITE, BEV_TRIG_DEFER_CALLBACKS);
}

}  // namespace

// Resolver threads outlive a look-up's endpoint and may outlive the manager:
// they hold this record, and the manager's end waits for those that are past
// their look-up.
struct TCPManager::ResolverTracker {
    std::mutex mutex;
    std::condition_variable cond;
    bool closed = false;
    int running = 0;  // threads started and not yet ended
    int busy = 0;     // threads past their look-up, working on an endpoint
};

TCPManager::TCPManager() : Manager(RunnerPool::instance()), resolvers_(std::make_shared<ResolverTracker>()) {
    // Built before the manager, so destroyed after it: late resolver threads
    // still find it.
    HostInfo::instance();
}

TCPManager::~TCPManager() {
    // No runner callback may reach the manager while it goes.
    pool().stopThreads();
    std::unique_lock<std::mutex> lock(resolvers_->mutex);
    resolvers_->closed = true;
    resolvers_->cond.wait_for(lock, std::chrono::milliseconds(kResolverWaitMs),
                              [this] { return resolvers_->busy == 0; });
}

TCPManager& TCPManager::instance() {
    static TCPManager manager;
    return manager;
}

int TCPManager::runningResolvers() {
    std::lock_guard<std::mutex> lock(resolvers_->mutex);
    return resolvers_->running;
}

void TCPManager::installCallbacks(TCPClient* client, TCPContext& context) {
    bufferevent_setcb(context.bev, &TCPManager::readCB, &TCPManager::writeCB, &TCPManager::eventCB, client);
    bufferevent_enable(context.bev, EV_READ | EV_WRITE);
    bufferevent_setwatermark(context.bev, EV_READ, 0, static_cast<size_t>(context.readHighWatermark));
}

kutil::ErrorHolder TCPManager::open(TCPClient* client, int fd, bool withCallbacks) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(client));
    if (!context) return kutil::makeError(error::kOpenNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);

    context->host = client->host();
    context->port = client->port();
    utils::freeBufferEvent(&context->bev);
    context->sendQueued = false;
    context->awaitingRoom = false;
    ++context->connectAttempt;
    context->bev = bufferevent_socket_new(base, fd, kBuffereventOptions);
    if (!context->bev) {
        if (fd >= 0) ::close(fd);
        return kutil::makeError(error::kEventAdd);
    }
    if (withCallbacks && fd < 0 && !runner->isCurrentThread()) {
        // Reading and writing are enabled by the connect's run on the
        // runner (startConnect): each event added from here would wake it.
        bufferevent_setcb(context->bev, &TCPManager::readCB, &TCPManager::writeCB, &TCPManager::eventCB, client);
        bufferevent_setwatermark(context->bev, EV_READ, 0, static_cast<size_t>(context->readHighWatermark));
    } else if (withCallbacks) {
        installCallbacks(client, *context);
    } else {
        bufferevent_setcb(context->bev, nullptr, nullptr, &TCPManager::eventCB, client);
        bufferevent_disable(context->bev, EV_READ | EV_WRITE);
    }
    if (fd >= 0) {
        context->state = InstanceContext::kConnecting;
        return nullptr;
    }
    context->withCallbacks = withCallbacks;
    auto e = getAddressInfo(client, context, runner);
    if (kutil::errorCode(e) == error::kResolving) return nullptr;
    if (e) return e;
    return connectAddress(client, context);
}

kutil::ErrorHolder TCPManager::getAddressInfo(TCPClient* client, const std::shared_ptr<TCPContext>& context,
                                              Runner* runner) {
    if (context->host.empty()) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "tcpmanager %p error occurred in getAddressInfo function with empty domain, %p",
                          static_cast<void*>(this), static_cast<void*>(client));
        return kutil::makeError(error::kBadParameter);
    }
    int family = 0;
    if (utils::getAddressFamily(context->host, &family)) {
        context->address = context->host;
        context->family = family;
        return nullptr;
    }
    std::string ip;
    int32_t ipFamily = 0;
    if (!HostInfo::instance().getAddress(context->host, ip, ipFamily)) {
        context->address = ip;
        context->family = ipFamily;
        return nullptr;
    }

    event_base* base = runner->base();
    {
        std::lock_guard<std::mutex> lock(context->dnsMutex);
        if (!context->dnsTimer) {
            context->dnsTimer = event_new(base, -1, 0, &TCPManager::onDnsTimeout, client);
        }
        if (context->dnsTimer) {
            const timeval tv = toTimeval(kDnsTimeoutMs);
            // Without the timer the resolution goes on unguarded.
            if (event_add(context->dnsTimer, &tv) != 0) utils::freeEventDeferred(&context->dnsTimer);
        }
    }
    context->state = InstanceContext::kResolving;
    {
        std::lock_guard<std::mutex> lock(resolvers_->mutex);
        ++resolvers_->running;
    }
    try {
        std::thread(&TCPManager::resolveAndConnect, resolvers_, std::weak_ptr<TCPContext>(context),
                    context->host)
            .detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(resolvers_->mutex);
            --resolvers_->running;
        }
        {
            std::lock_guard<std::mutex> lock(context->dnsMutex);
            utils::freeEventDeferred(&context->dnsTimer);
        }
        context->state = InstanceContext::kFailed;
        kutil::Log::print(kutil::Log::Error, kTag,
                          "tcpmanager %p error occurred in getAddressInfo function with requesting for %s "
                          "returned immediately, instance: %p",
                          static_cast<void*>(this), context->host.c_str(), static_cast<void*>(client));
        return kutil::makeError(error::kResolveFailed);
    }
    return kutil::makeError(error::kResolving);
}

void TCPManager::resolveAndConnect(std::shared_ptr<ResolverTracker> tracker,
                                   std::weak_ptr<TCPContext> weakContext, std::string host) {
    // The look-up blocks; nothing of the endpoint is held meanwhile, so a
    // close or the end of the endpoint is not held up by it.
    auto found = HostInfo::instance().getHostInfo(host, std::string());
    {
        std::lock_guard<std::mutex> lock(tracker->mutex);
        if (tracker->closed) {
            --tracker->running;
            tracker->cond.notify_all();
            return;
        }
        ++tracker->busy;
    }
    struct Leave {
        ResolverTracker& t;
        ~Leave() {
            std::lock_guard<std::mutex> lock(t.mutex);
            --t.busy;
            --t.running;
            t.cond.notify_all();
        }
    } leave{*tracker};

    std::shared_ptr<TCPContext> context = weakContext.lock();
    if (!context) return;
    std::shared_ptr<Instance> owner = context->instance.lock();
    auto* client = dynamic_cast<TCPClient*>(owner.get());
    if (!client) return;
    // The connect's task takes the endpoint's mutex: wake the runner after
    // it is let go.
    Runner::WakeLater wakeLater;
    std::lock_guard<std::recursive_mutex> lock(owner->mutex());
    {
        std::lock_guard<std::mutex> dnsLock(context->dnsMutex);
        utils::freeEventDeferred(&context->dnsTimer);
    }
    // A time-out, a close or a newer open came first.
    if (context->state != InstanceContext::kResolving) return;

    TCPManager& self = instance();
    if (found) {
        kutil::Log::print(kutil::Log::Error, kTag, "tcpmanager %p getHostInfo[%s] error(%d)",
                          static_cast<void*>(&self), host.c_str(), *found);
        context->state = InstanceContext::kFailed;
        client->reportError(error::kResolveFailed, true);
        return;
    }
    std::string ip;
    int32_t family = 0;
    if (HostInfo::instance().getAddress(host, ip, family)) {
        kutil::Log::print(kutil::Log::Error, kTag, "tcpmanager %p get DNS success but can not use",
                          static_cast<void*>(&self));
        context->state = InstanceContext::kFailed;
        client->reportError(error::kResolveFailed, true);
        return;
    }
    context->address = ip;
    context->family = family;
    if (auto e = self.connectAddress(client, context)) {
        kutil::Log::print(kutil::Log::Error, kTag, "tcpClient %p connect %s:%d, ip: %s error after dns",
                          static_cast<void*>(client), context->host.c_str(), context->port,
                          context->address.c_str());
        context->state = InstanceContext::kFailed;
        client->reportError(*e, true);
    }
}

void TCPManager::onDnsTimeout(int, short, void* arg) {
    CallbackTarget<TCPContext, TCPClient> target(instance(), arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    {
        std::lock_guard<std::mutex> dnsLock(context->dnsMutex);
        // The resolution ended first (it frees the timer) or a newer one runs.
        if (!context->dnsTimer || context->state != InstanceContext::kResolving) return;
        utils::freeEventDeferred(&context->dnsTimer);
        kutil::Log::print(kutil::Log::Debug, kTag, "GetAddressInfo timeout! client: %p", arg);
        context->state = InstanceContext::kFailed;
    }
    // Reported outside dnsMutex: the error callback may open again.
    client->reportError(error::kResolveTimeout, true);
}

kutil::ErrorHolder TCPManager::armConnectTimer(TCPClient* client, TCPContext& context) {
    return armOneShotTimer(context, &context.connectTimer, &TCPManager::onConnectTimeout, client,
                           client->connectTimeout());
}

kutil::ErrorHolder TCPManager::connectAddress(TCPClient* client, const std::shared_ptr<TCPContext>& context) {
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    if (!context->bev) return kutil::makeError(error::kNoContext);
    SocketAddress address;
    if (makeSockAddr(context->family, context->address, context->port, address)) {
        return kutil::makeError(error::kResolveFailed);
    }
    if (!runner->isCurrentThread()) return connectFromAfar(client, context, *runner, address);
    armConnectTimer(client, *context);
    int systemError = 0;
    const int fd = newStreamSocket(address.addr.generic.sa_family);
    if (fd < 0) {
        systemError = errno;
    } else if (bufferevent_setfd(context->bev, fd) != 0) {
        ::close(fd);
        systemError = EBADF;
    } else if (bufferevent_socket_connect(context->bev, address.get(), address.length) == 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "tcpClient %p connect %s:%d, ip: %s, fd: %d",
                          static_cast<void*>(client), context->host.c_str(), context->port,
                          context->address.c_str(), fd);
        context->state = InstanceContext::kConnecting;
        return nullptr;
    } else {
        // The bufferevent closes the socket when it goes.
        systemError = errno;
    }
    const int code = judgeError(systemError, error::kConnectCall);
    utils::freeEventDeferred(&context->connectTimer);
    utils::freeBufferEvent(&context->bev);
    return kutil::makeError(code);
}

kutil::ErrorHolder TCPManager::connectFromAfar(TCPClient* client, const std::shared_ptr<TCPContext>& context,
                                              Runner& runner, const SocketAddress& address) {
    // The socket and its connect are plain system calls, made here so that
    // their failures come back from this call as they always did; the
    // events and the connect time-out are the runner's, added in one task
    // (startConnect): the runner wakes once, not for every event added from
    // another thread, and never waits for this thread on its base's lock.
    const auto fail = [&context](int systemError) {
        utils::freeEventDeferred(&context->connectTimer);
        utils::freeBufferEvent(&context->bev);
        return kutil::makeError(judgeError(systemError, error::kConnectCall));
    };
    const int fd = newStreamSocket(address.addr.generic.sa_family);
    if (fd < 0) return fail(errno);
    // A bufferevent enabled before it had a socket (an open on the runner
    // whose host name was looked up meanwhile) would serve the socket at
    // once, before the library knows it is connecting; the task enables it
    // again.
    if (const short enabled = bufferevent_get_enabled(context->bev)) bufferevent_disable(context->bev, enabled);
    bool refused = false;
    if (::connect(fd, address.get(), address.length) != 0) {
        const int e = errno;
        if (e == ECONNREFUSED) {
            refused = true;
        } else if (e != EINPROGRESS && e != EINTR) {
            ::close(fd);
            return fail(e);
        }
    }
    // Nothing is enabled on the bufferevent yet, so taking the socket adds
    // no event; from here on it closes the socket when it goes.
    if (bufferevent_setfd(context->bev, fd) != 0) {
        ::close(fd);
        return fail(EBADF);
    }
    const uint64_t attempt = context->connectAttempt;
    std::weak_ptr<TCPContext> weakContext = context;
    if (!runner.post([weakContext, arg = callbackArg(client), attempt, refused] {
            startConnect(weakContext, arg, attempt, refused);
        })) {
        utils::freeEventDeferred(&context->connectTimer);
        utils::freeBufferEvent(&context->bev);
        return kutil::makeError(error::kNoRunner);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "tcpClient %p connect %s:%d, ip: %s, fd: %d",
                      static_cast<void*>(client), context->host.c_str(), context->port,
                      context->address.c_str(), fd);
    context->state = InstanceContext::kConnecting;
    return nullptr;
}

void TCPManager::startConnect(const std::weak_ptr<TCPContext>& weakContext, void* arg, uint64_t attempt,
                              bool refused) {
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPClient> target(self, arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    if (!context) return;
    // Closed, opened again or failed (a send error, say) in between: this
    // connect is no longer the endpoint's.
    if (context != weakContext.lock() || context->connectAttempt != attempt || !context->bev ||
        context->state != InstanceContext::kConnecting) {
        return;
    }
    bufferevent* bev = context->bev;
    self.armConnectTimer(client, *context);
    if (refused) {
        // As the library does with a connect refused at once: the error
        // event, deferred like every callback of ours.
        bufferevent_disable(bev, EV_READ | EV_WRITE);
        errno = ECONNREFUSED;
        bufferevent_trigger_event(bev, BEV_EVENT_ERROR, 0);
        return;
    }
    // Without an address the library takes the socket as connecting and
    // reports "connected" once it turns writable (at once when it already
    // stands).
    if (bufferevent_socket_connect(bev, nullptr, 0) != 0) {
        const int code = judgeError(errno, error::kConnectCall);
        utils::freeEventDeferred(&context->connectTimer);
        target.fail(code);
        return;
    }
    if (context->withCallbacks) bufferevent_enable(bev, EV_READ | EV_WRITE);
}

kutil::ErrorHolder TCPManager::connectNextAddress(TCPClient* client, const std::shared_ptr<TCPContext>& context) {
    if (context->state > InstanceContext::kListening) return nullptr;
    HostInfo& hosts = HostInfo::instance();
    hosts.markAddress(context->host, context->address, false);
    std::string ip;
    int32_t family = 0;
    if (hosts.nextAddress(context->host, ip, family)) return kutil::makeError(error::kResolveFailed);
    kutil::Log::print(kutil::Log::Debug, kTag, "connect error try to connect with next valid ip, [%s]",
                      ip.c_str());
    // What the caller sent before the connection stood waits in the failed
    // attempt's output, which open frees with its bufferevent: it is owed to
    // the connection, so it goes on to the next attempt, its drain still to
    // be reported.
    std::unique_ptr<evbuffer, decltype(&evbuffer_free)> early(nullptr, &evbuffer_free);
    if (context->bev && evbuffer_get_length(bufferevent_get_output(context->bev)) > 0) {
        early.reset(evbuffer_new());
        if (early) evbuffer_add_buffer(early.get(), bufferevent_get_output(context->bev));
    }
    const bool sendQueued = context->sendQueued;
    auto e = open(client, context->fd, context->withCallbacks);
    if (early && !e && context->bev && bufferevent_write_buffer(context->bev, early.get()) == 0) {
        context->sendQueued = sendQueued;
    }
    return e;
}

void TCPManager::onConnectTimeout(int, short, void* arg) {
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPClient> target(self, arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    const int32_t state = context->state;
    if (state == InstanceContext::kConnecting) {
        if (!self.connectNextAddress(client, context)) return;
    } else if (state != InstanceContext::kHandshaking) {
        // A late run of a timer whose connection already stands or failed.
        return;
    }
    target.fail(error::kTimeout);
}

void TCPManager::connected(TCPClient* client, const std::shared_ptr<TCPContext>& context) {
    kutil::Log::print(kutil::Log::Debug, kTag, "%s connect ok, fd: %d, client: %p",
                      context->state == InstanceContext::kConnecting ? "tcp" : "ssl",
                      static_cast<int>(bufferevent_getfd(context->bev)), static_cast<void*>(client));
    utils::freeEventDeferred(&context->connectTimer);
    context->state = InstanceContext::kReady;
    HostInfo::instance().markAddress(context->host, context->address, true);
    applyReadTimeout(client);
    client->notifyConnected();
}

void TCPManager::eventCB(bufferevent* bev, short events, void* arg) {
    // The library restores the socket error of the event before calling.
    const int systemError = errno;
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPClient> target(self, arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    // An event of a bufferevent that a newer connect attempt has replaced.
    if (bev != context->bev) return;
    // Over TLS only the peer's close_notify shows that the stream ended where
    // the peer meant it to (a body that runs until the end is whole); a reset
    // or a FIN without it may have cut the stream anywhere, an on-path
    // injector's among them.
    SSL* ssl = bufferevent_openssl_get_ssl(bev);
    const bool closeNotified = ssl && (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;

    if (events & BEV_EVENT_TIMEOUT) {
        kutil::Log::print(kutil::Log::Debug, kTag, "%s timeout, client: %p, event: %d",
                          (events & BEV_EVENT_READING) ? "reading" : "xx", arg, events);
        context->state = InstanceContext::kFailed;
        // Bytes that make no way out are reported as stuck input is: the
        // P2P callers know that one code for bytes stuck either way.
        context->lastError = (events & BEV_EVENT_WRITING) ? error::kUndelivered : error::kTimeout;
    } else if (events & BEV_EVENT_EOF) {
        context->state = InstanceContext::kFailed;
        context->lastError = ssl && !closeNotified ? error::kSocketError : error::kPeerClosed;
    } else if (events & BEV_EVENT_CONNECTED) {
        // The library hands "connected" over on its own, ahead of any bytes
        // or end of stream that came with it.
        self.connected(client, context);
        return;
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "Peer closed, client: %p, event: %d, socket error: %d/%s", arg,
                          events, systemError, evutil_socket_error_to_string(systemError));
        int code = judgeError(systemError, error::kSocketError);
        const int32_t state = context->state;
        if (ssl && state >= InstanceContext::kReady) {
            // The filter reports a FIN without close_notify as an error that
            // sets no errno of its own (what is there is stale), and a reset
            // is no clean end either. An error after close_notify leaves the
            // stream as whole as it was.
            if (closeNotified) {
                code = error::kPeerClosed;
            } else if (code == error::kPeerClosed) {
                code = error::kSocketError;
            }
        }
        if (code != error::kSocketError) {
            kutil::Log::print(kutil::Log::Error, kTag, "network abort, client: %p", arg);
            context->state = InstanceContext::kFailed;
            context->lastError = code;
        } else if (state >= InstanceContext::kReady) {
            context->state = InstanceContext::kFailed;
            context->lastError = error::kSocketError;
        } else if (state == InstanceContext::kConnecting) {
            if (!self.connectNextAddress(client, context)) return;
            context->state = InstanceContext::kFailed;
            context->lastError = error::kConnectFailed;
        } else {
            context->lastError = state == InstanceContext::kHandshaking ? error::kHandshakeFailed
                                                                         : error::kConnectionFailed;
            context->state = InstanceContext::kFailed;
        }
    }
    if (context->state != InstanceContext::kFailed) return;
    // A write that meets the peer's reset can come before the read of the
    // bytes the peer sent ahead of it, which wait in the socket (a camera
    // that ends its stream as the receiver report goes out): they are read
    // in now, as a read would have found them before the reset.
    if (!ssl && (events & BEV_EVENT_ERROR) && (events & BEV_EVENT_WRITING)) readSocket(bev, kReadPassBytes);
    const size_t remaining = evbuffer_get_length(bufferevent_get_input(bev));
    if (remaining > 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Error %d occured, but have remaining data %zu.client: %p",
                          context->lastError, remaining, arg);
        self.deliver(client, context);
    } else {
        client->reportError(context->lastError, true);
    }
}

void TCPManager::readCB(bufferevent* bev, void* arg) {
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPClient> target(self, arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    if (bev != context->bev) return;
    // An error waits only for the bytes before it: nothing more is read.
    if (context->lastError == 0) {
        if (bufferevent* socket = bufferevent_get_underlying(bev)) {
            // A TLS filter's records come through its socket bufferevent,
            // 4 KiB per readiness of the socket and a turn of the loop for
            // each: what the socket holds goes in at once, up to what the
            // filter's mark leaves, and the filter is told to decrypt it (at
            // the loop's next turn, as its own read callback runs), so the
            // next delivery carries it all.
            if (readSocket(socket, tlsReadRoom(bev, socket)) > 0) bufferevent_trigger(socket, EV_READ, 0);
        } else {
            readSocket(bev, kReadPassBytes);
        }
    }
    self.deliver(client, context);
}

size_t TCPManager::readSocket(bufferevent* bev, size_t room) {
    // A TLS bufferevent's input comes from the TLS layer, not the socket.
    if (bufferevent_openssl_get_ssl(bev) || bufferevent_get_underlying(bev)) return 0;
    const evutil_socket_t fd = bufferevent_getfd(bev);
    if (fd < 0) return 0;
    bufferevent_lock(bev);
    evbuffer* input = bufferevent_get_input(bev);
    size_t budget = 0;
    if (bufferevent_get_enabled(bev) & EV_READ) {
        // Never past the read high-water mark: the library stops reading
        // there, and so does a receiver that leaves everything.
        size_t high = 0;
        bufferevent_getwatermark(bev, EV_READ, nullptr, &high);
        const size_t length = evbuffer_get_length(input);
        budget = std::min(room, kReadPassBytes);
        if (high > 0) budget = length >= high ? 0 : std::min(budget, high - length);
    }
    // The library keeps a socket bufferevent's input closed at its end
    // except while it reads; so do we.
    const bool opened = budget > 0;
    if (opened) evbuffer_unfreeze(input, 0);
    short what = BEV_EVENT_READING;
    int socketError = 0;
    size_t total = 0;
    while (budget > 0) {
        // Only what the socket holds: a reservation far larger than that
        // would cost every small message a large allocation. An end of the
        // stream or a reset after the last byte is left to the library's
        // next read, which reports it as it always does.
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) break;
        const size_t want = std::min({static_cast<size_t>(queued), budget, kReadPieceBytes});
        evbuffer_iovec space[2];
        const int extents = evbuffer_reserve_space(input, static_cast<ev_ssize_t>(want), space, 2);
        if (extents <= 0) break;
        // The reservation may be larger than asked for; read no more.
        iovec parts[2];
        int used = 0;
        for (size_t left = want; used < extents && left > 0; ++used) {
            parts[used].iov_base = space[used].iov_base;
            parts[used].iov_len = std::min(space[used].iov_len, left);
            left -= parts[used].iov_len;
        }
        const ssize_t got = ::readv(fd, parts, used);
        if (got <= 0) {
            const int e = got < 0 ? errno : 0;
            // Nothing more for now, or a signal: the library's next read
            // readiness takes over.
            if (got < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) break;
            // The library leaves this to the write side, which reports a
            // refused connect.
            if (got < 0 && e == ECONNREFUSED) break;
            what |= got == 0 ? BEV_EVENT_EOF : BEV_EVENT_ERROR;
            socketError = e;
            break;
        }
        size_t left = static_cast<size_t>(got);
        int filled = 0;
        for (; filled < used && left > 0; ++filled) {
            space[filled].iov_len = std::min(space[filled].iov_len, left);
            left -= space[filled].iov_len;
        }
        evbuffer_commit_space(input, space, filled);
        budget -= static_cast<size_t>(got);
        total += static_cast<size_t>(got);
    }
    if (opened) evbuffer_freeze(input, 0);
    if (what != BEV_EVENT_READING) {
        // What the library's own read does on an end or an error: no more
        // reading, and the event callback, deferred like every callback of
        // ours, so it runs after this delivery, with the socket error back.
        bufferevent_disable(bev, EV_READ);
        errno = socketError;
        bufferevent_trigger_event(bev, what, 0);
    }
    bufferevent_unlock(bev);
    return total;
}

void TCPManager::deliver(TCPClient* client, const std::shared_ptr<TCPContext>& context) {
    bufferevent* bev = context->bev;
    if (!bev) return;
    evbuffer* input = bufferevent_get_input(bev);
    size_t remaining = evbuffer_get_length(input);
    if (remaining == 0) return;
    int consumed = 0;
    // Whether any offer of this delivery was taken: a receiver that took
    // some and then had no room left made progress all the same.
    bool progressed = false;
    // The receiver said it has no room: the rest waits for its resume.
    bool noRoom = false;
    context->awaitingRoom = false;
    for (;;) {
        size_t offer = remaining < kMaxDelivery ? remaining : kMaxDelivery;
        const int room = client->receiveRoom();
        if (context->state == InstanceContext::kClosed || context->bev != bev) return;
        if (room == 0) {
            noRoom = true;
            break;
        }
        if (room > 0 && static_cast<size_t>(room) < offer) offer = static_cast<size_t>(room);
        const int maxSize = static_cast<int>(offer);
        CountResult result = client->readFrom(*context, maxSize);
        // The receiver closed the endpoint or opened it again.
        if (context->state == InstanceContext::kClosed || context->bev != bev) return;
        if (result.failed()) {
            client->reportError(result.code(), true);
            return;
        }
        consumed = result.count();
        if (consumed > 0) {
            evbuffer_drain(input, static_cast<size_t>(consumed));
            progressed = true;
        }
        remaining = evbuffer_get_length(input);
        // A receiver that took its whole offer was held back by a limit of
        // the offer (the staging buffer's, or a body buffer's room up to its
        // end), not by itself: the rest is offered at once, not after a
        // retry delay.
        if (remaining == 0 || consumed <= 0 || consumed < context->lastOffer) break;
    }
    if (noRoom && remaining > 0) {
        // A receiver that keeps count of its room is not stuck: no retry
        // timer, no undelivered time-out; reading pauses at the high-water
        // mark until it asks again. An error waits behind these bytes.
        context->awaitingRoom = true;
        context->remainSince = 0;
        context->readRetrying = false;
        if (remaining >= static_cast<size_t>(context->readHighWatermark) && context->lastError == 0) {
            bufferevent_disable(bev, EV_READ);
        }
        return;
    }
    const int64_t now = monotonicMs();
    // The limit is on input that does not move: a delivery that took some
    // of it made progress, however long the input had waited before (a
    // receiver that was slow to start taking it, say).
    if (progressed) context->remainSince = 0;
    if (remaining == 0 || (context->remainSince != 0 && now - context->remainSince >= context->maxRemainTime)) {
        if (context->lastError != 0) {
            client->reportError(context->lastError, true);
        } else if (remaining > 0) {
            context->lastError = error::kUndelivered;
            client->reportError(context->lastError, true);
        } else {
            context->remainSince = 0;
        }
        context->readRetrying = false;
        return;
    }
    if (progressed) {
        context->readRetryDelay = kReadRetryStepMs;
    } else {
        if (context->remainSince == 0) context->remainSince = now;
        if (context->readRetrying) {
            context->readRetryDelay += kReadRetryStepMs;
        } else if (remaining >= static_cast<size_t>(context->readHighWatermark) && context->lastError == 0) {
            bufferevent_disable(bev, EV_READ);
        }
    }
    if (auto e = armReadRetry(client, *context)) client->reportError(*e, true);
    context->readRetrying = false;
}

kutil::ErrorHolder TCPManager::armReadRetry(const Instance* instance, TCPContext& context) {
    if (auto e = armOneShotTimer(context, &context.readRetryTimer, &TCPManager::onReadRetry, instance,
                                 context.readRetryDelay)) {
        return e;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "instance %p Read remained data after %d ms",
                      callbackArg(instance), static_cast<int>(context.readRetryDelay));
    return nullptr;
}

kutil::ErrorHolder TCPManager::resumeReceive(const Instance* instance) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context) return kutil::makeError(error::kNoContext);
    if (!context->awaitingRoom) return nullptr;
    context->awaitingRoom = false;
    // The delivery belongs to the runner: its loop is woken to run the retry
    // at once, not after a timer's tick, since a reader that freed room once
    // per tick would cap the stream at a ring's worth per tick.
    return fireTimerSoon(*context, &context->readRetryTimer, &TCPManager::onReadRetry, instance);
}

void TCPManager::onReadRetry(int, short, void* arg) {
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPClient> target(self, arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    bufferevent* bev = context->bev;
    if (!bev) return;
    evbuffer* input = bufferevent_get_input(bev);
    if (evbuffer_get_length(input) > 0) {
        context->readRetrying = true;
        self.deliver(client, context);
    }
    if (context->state == InstanceContext::kClosed || context->bev != bev) return;
    const size_t remaining = evbuffer_get_length(input);
    if (!(bufferevent_get_enabled(bev) & EV_READ) && context->lastError == 0 &&
        2 * remaining < static_cast<size_t>(context->readHighWatermark)) {
        bufferevent_enable(bev, EV_READ);
    }
}

void TCPManager::writeCB(bufferevent* bev, void* arg) {
    CallbackTarget<TCPContext, TCPClient> target(instance(), arg);
    if (!target) return;
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPClient* client = target.endpoint;
    if (bev != context->bev) return;
    size_t pending = evbuffer_get_length(bufferevent_get_output(bev));
    // Over TLS the encrypted bytes wait in the socket's output.
    if (bufferevent* socket = bufferevent_get_underlying(bev)) {
        pending += evbuffer_get_length(bufferevent_get_output(socket));
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "WriteCB, send data: %zu, pInstance: %p", pending, arg);
    // Only a drain of queued bytes is reported: the library also calls this
    // when a fresh socket turns writable with nothing queued, and, running
    // deferred, after bytes were queued that are not sent yet (their own
    // drain comes later).
    if (pending == 0 && context->sendQueued) {
        context->sendQueued = false;
        client->notifySent();
    }
}

void TCPManager::onKeepAliveSend(int, short, void* arg) {
    CallbackTarget<TCPContext, TCPClient> target(instance(), arg);
    if (!target) return;
    if (auto send = target.context->sendKeepAliveFunc) {
        send();
    } else {
        kutil::Log::print(kutil::Log::Error, kTag, "pSendKeepAliveFunc is nullptr, client: %p.", arg);
    }
}

void TCPManager::onKeepAliveReceive(int, short, void* arg) {
    CallbackTarget<TCPContext, TCPClient> target(instance(), arg);
    if (!target) return;
    kutil::Log::print(kutil::Log::Error, kTag, "Recv keepAlive timeout, instance: %p.", arg);
    target.fail(error::kKeepAliveTimeout);
}

kutil::ErrorHolder TCPManager::startKeepAlive(TCPClient* client, int64_t sendIntervalMs,
                                              std::function<void()> sendFunc, int64_t receiveTimeoutMs) {
    return Manager::startKeepAlive(client, sendIntervalMs, std::move(sendFunc), &TCPManager::onKeepAliveSend,
                                   receiveTimeoutMs, &TCPManager::onKeepAliveReceive);
}

kutil::ErrorHolder TCPManager::stopKeepAlive(TCPClient* client) { return Manager::stopKeepAlive(client); }

CountResult TCPManager::send(const Instance* instance, const char* data, int length) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context || !context->bev) return CountResult::fail(error::kNoContext);
    if (length < 0 || (!data && length > 0)) return CountResult::fail(error::kSendRefused);
    if (length > 0 && bufferevent_write(context->bev, data, static_cast<size_t>(length)) != 0) {
        return CountResult::fail(error::kSendRefused);
    }
    if (length > 0) context->sendQueued = true;
    return CountResult::ok(length);
}

CountResult TCPManager::sendBuffer(const Instance* instance, evbuffer* buffer) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context || !context->bev) return CountResult::fail(error::kNoContext);
    if (!buffer) return CountResult::fail(error::kSendRefused);
    const size_t length = evbuffer_get_length(buffer);
    if (bufferevent_write_buffer(context->bev, buffer) != 0) return CountResult::fail(error::kSendRefused);
    if (length > 0) context->sendQueued = true;
    return CountResult::ok(static_cast<int32_t>(length));
}

kutil::ErrorHolder TCPManager::clearTimeouts(const Instance* instance) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context) return kutil::makeError(error::kNoContext);
    if (context->bev) bufferevent_set_timeouts(context->bev, nullptr, nullptr);
    if (bufferevent* socket = context->bev ? bufferevent_get_underlying(context->bev) : nullptr) {
        bufferevent_set_timeouts(socket, nullptr, nullptr);
    }
    return nullptr;
}

kutil::ErrorHolder TCPManager::applyReadTimeout(TCPClient* client) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(client));
    if (!context) return kutil::makeError(error::kNoContext);
    // A socket bufferevent's write time-out runs only while bytes wait to go
    // out and restarts whenever some leave: exactly the send-stall watch. A
    // TLS filter hands what it encrypts to its socket's bufferevent at once
    // and keeps its own write timer running with nothing left to send, so
    // over TLS the watch is on the socket's, where the bytes wait.
    const int64_t readMs = client->readTimeout();
    const int64_t sendMs = client->sendTimeout();
    if (!context->bev) return nullptr;
    bufferevent* socket = bufferevent_get_underlying(context->bev);
    if (readMs < 1 && sendMs < 1) {
        bufferevent_set_timeouts(context->bev, nullptr, nullptr);
        if (socket) bufferevent_set_timeouts(socket, nullptr, nullptr);
    } else if (context->state == InstanceContext::kReady) {
        const timeval readTv = toTimeval(readMs);
        const timeval sendTv = toTimeval(sendMs);
        const timeval* readLimit = readMs < 1 ? nullptr : &readTv;
        const timeval* sendLimit = sendMs < 1 ? nullptr : &sendTv;
        if (socket) {
            bufferevent_set_timeouts(context->bev, readLimit, nullptr);
            bufferevent_set_timeouts(socket, nullptr, sendLimit);
        } else {
            bufferevent_set_timeouts(context->bev, readLimit, sendLimit);
        }
    }
    return nullptr;
}

kutil::ErrorHolder TCPManager::setRemainDataTimeout(const Instance* instance, int64_t maxRemainMs,
                                                    int64_t retryDelayMs) {
    auto context = findContext(instance);
    if (!context) return kutil::makeError(error::kNoContext);
    context->maxRemainTime = maxRemainMs > 0 ? maxRemainMs : InstanceContext::kDefaultMaxRemainMs;
    context->readRetryDelay = retryDelayMs > 0 ? retryDelayMs : InstanceContext::kDefaultReadRetryDelayMs;
    return nullptr;
}

kutil::ErrorHolder TCPManager::setReadHighWatermark(const Instance* instance, int bytes) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context) return kutil::makeError(error::kNoContext);
    context->readHighWatermark = bytes > 0 ? bytes : InstanceContext::kDefaultReadHighWatermark;
    if (context->bev) {
        bufferevent_setwatermark(context->bev, EV_READ, 0, static_cast<size_t>(context->readHighWatermark));
    }
    return nullptr;
}

kutil::ErrorHolder TCPManager::getLocalAddress(const Instance* instance, std::string& address, int& port) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(instance));
    if (!context) return kutil::makeError(error::kNoContext);
    if (!context->bev) return kutil::makeError(error::kNoSocket);
    SocketAddress local;
    socklen_t length = sizeof local.addr;
    if (getsockname(bufferevent_getfd(context->bev), &local.addr.generic, &length) != 0) {
        return kutil::makeError(error::kLocalAddress);
    }
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = local.addr.generic.sa_family == AF_INET6;
    const void* raw = v6 ? static_cast<const void*>(&local.addr.v6.sin6_addr)
                         : static_cast<const void*>(&local.addr.v4.sin_addr);
    if (!inet_ntop(v6 ? AF_INET6 : AF_INET, raw, text, sizeof text)) {
        return kutil::makeError(error::kLocalAddress);
    }
    address = text;
    port = ntohs(v6 ? local.addr.v6.sin6_port : local.addr.v4.sin_port);
    return nullptr;
}

kutil::ErrorHolder TCPManager::startSSL(TCPClient* client, SSL* ssl) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(client));
    if (!context) return kutil::makeError(error::kOpenNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    // The connect time-out bounds the handshake as well.
    armConnectTimer(client, *context);
    bufferevent* filter = context->bev ? bufferevent_openssl_filter_new(base, context->bev, ssl,
                                                                         BUFFEREVENT_SSL_CONNECTING,
                                                                         kBuffereventOptions)
                                       : nullptr;
    if (!filter) {
        utils::freeEventDeferred(&context->connectTimer);
        utils::freeBufferEvent(&context->bev);
        return kutil::makeError(error::kEventAdd);
    }
    bufferevent* socket = context->bev;
    context->bev = filter;
    if (!evbuffer_add_cb(bufferevent_get_output(socket), &onTlsSocketOutput, socket)) {
        utils::freeEventDeferred(&context->connectTimer);
        utils::freeBufferEvent(&context->bev);
        return kutil::makeError(error::kEventAdd);
    }
    installCallbacks(client, *context);
    context->state = InstanceContext::kHandshaking;
    return nullptr;
}

kutil::ErrorHolder TCPManager::acceptSSL(TCPClient* client, int fd, SSL* ssl) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(client));
    if (!context) return kutil::makeError(error::kOpenNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    context->host = client->host();
    context->port = client->port();
    utils::freeBufferEvent(&context->bev);
    context->bev = bufferevent_openssl_socket_new(base, fd, ssl, BUFFEREVENT_SSL_ACCEPTING, kBuffereventOptions);
    if (!context->bev) {
        if (fd >= 0) ::close(fd);
        return kutil::makeError(error::kEventAdd);
    }
    installCallbacks(client, *context);
    context->state = InstanceContext::kHandshaking;
    return nullptr;
}

kutil::ErrorHolder TCPManager::listen(TCPServer* server) {
    auto context = std::static_pointer_cast<TCPContext>(findContext(server));
    if (!context) return kutil::makeError(error::kOpenNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    context->host = server->host();
    context->port = server->port();
    context->address = context->host;
    int family = 0;
    if (!utils::getAddressFamily(context->address, &family)) return kutil::makeError(error::kBadParameter);
    context->family = family;
    SocketAddress address;
    if (auto e = makeSockAddr(context->family, context->address, context->port, address)) return e;
    context->handListenerToRunner();
    utils::freeListener(&context->listener);
    context->listener = evconnlistener_new_bind(base, &TCPManager::listenerCB, server, kListenerOptions, -1,
                                                address.get(), address.length);
    if (!context->listener) return kutil::makeError(error::kEventAdd);
    context->state = InstanceContext::kListening;
    server->notifyConnected();
    return nullptr;
}

void TCPManager::listenerCB(evconnlistener*, int fd, sockaddr* peer, int, void* arg) {
    TCPManager& self = instance();
    CallbackTarget<TCPContext, TCPServer> target(self, arg);
    if (!target) {
        ::close(fd);
        return;
    }
    const std::shared_ptr<TCPContext>& context = target.context;
    TCPServer* server = target.endpoint;
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (context->family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(peer);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(peer);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "ListenerCB, server: %p, client addr: %s:%d", arg, text, port);
    if (!server->acceptConnection(fd, text, port)) {
        kutil::Log::print(kutil::Log::Error, kTag, "tcpmanager %p ListenerCB, init serverclient error: %p, client addr: %s:%d",
                          static_cast<void*>(&self), arg, text, port);
        ::close(fd);
    }
}

}  // namespace knet::aio
