#include "net/aio/udt_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <event2/event.h>

#include "net/aio/aio_error.h"
#include "net/aio/callback_target.h"
#include "net/aio/endpoint_timer.h"
#include "net/aio/monotonic_clock.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/socket_address.h"
#include "net/aio/udp_socket.h"
#include "net/aio/udt_api.h"
#include "net/aio/udt_client.h"
#include "net/aio/udt_context.h"
#include "net/aio/udt_error.h"
#include "net/utils/address.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
// Kernel buffer sizes asked for on a UDP socket the manager opens itself.
constexpr int kUdpSocketBufferBytes = 524288;
// UDT lets the reader have received data only once it has acknowledged it,
// and acknowledges on a 10 ms timer that it checks as packets arrive, or
// every 100 ms for a connection that receives nothing. A sender that has
// filled its window (16 packets at the start, then the free room of our
// receive buffer) sends nothing more until that acknowledgement, so each
// such stop cost 100 ms: every answer's first bytes came 100 ms late, and a
// stream ran at a few MB/s whatever the link. Acknowledging every few
// packets as well, well inside that first window, keeps data readable and
// the sender going; this is what UDT already does when the peer's packets are
// not of the size it expects.
constexpr int kAckEveryPackets = 4;

using Target = CallbackTarget<UDTContext, UDTClient>;

// A UDP socket of the manager's own on any address and `localPort`; -1 when
// it cannot be had.
int openUdpSocket(int localPort) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd >= 0 && !bindUdpSocket(fd, AF_INET, std::string(), localPort, kUdpSocketBufferBytes)) {
        utils::closeSocket(&fd);
    }
    return fd;
}

int setUdtOption(int u, UDTOpt option, const void* value, int length) {
    return udt::setsockopt(u, 0, option, value, length);
}

// The options of one connection; false when one of the required ones was
// refused (the buffer sizes are wishes and never fail the connection).
bool applyOptions(int u, const UDTOptions& options) {
    const bool on = true;
    const bool off = false;
    bool ok = true;
    bool rendezvous = true;
    if (options.rendezvous != 0) {
        rendezvous = setUdtOption(u, UDT_RENDEZVOUS, &on, sizeof on) != udt::kError;
        ok = rendezvous;
    }
    if (options.noLinger != 0 && rendezvous) {
        // UDT reads the system's linger record here.
        const linger none{0, 0};
        ok = setUdtOption(u, UDT_LINGER, &none, sizeof none) != udt::kError && ok;
    }
    ok = setUdtOption(u, UDT_MSS, &options.mss, sizeof options.mss) != udt::kError && ok;
    ok = setUdtOption(u, UDT_RCVSYN, &off, sizeof off) != udt::kError && ok;
    ok = setUdtOption(u, UDT_SNDSYN, &off, sizeof off) != udt::kError && ok;
    if (!ok) {
        kutil::Log::print(kutil::Log::Error, kTag, "udt_setsockopt failed, errcode %d",
                          udt::getlasterror_code());
        return false;
    }
    const int udpSend = options.sendBufferSize / 2;
    const int udpReceive = options.recvBufferSize / 2;
    setUdtOption(u, UDT_SNDBUF, &options.sendBufferSize, sizeof options.sendBufferSize);
    setUdtOption(u, UDP_SNDBUF, &udpSend, sizeof udpSend);
    setUdtOption(u, UDT_RCVBUF, &options.recvBufferSize, sizeof options.recvBufferSize);
    setUdtOption(u, UDP_RCVBUF, &udpReceive, sizeof udpReceive);
    return true;
}

bool readUdtInt(int u, UDTOpt option, int& value) {
    int length = sizeof value;
    if (udt::getsockopt(u, 0, option, &value, &length) == udt::kError) {
        kutil::Log::print(kutil::Log::Error, kTag, "getParam error: %s", udt::getlasterror_desc());
        return false;
    }
    return true;
}

void setBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

UDTManager::UDTManager() : Manager(RunnerPool::instance()) {}

UDTManager::~UDTManager() {
    // No runner callback may reach the manager while it goes; the contexts
    // free their events (the registry, after this) while the bases are still
    // there.
    pool().stopThreads();
}

UDTManager& UDTManager::instance() {
    static UDTManager manager;
    return manager;
}

std::shared_ptr<UDTContext> UDTManager::udtContext(const UDTClient* client) {
    return std::static_pointer_cast<UDTContext>(findContext(client));
}

kutil::ErrorHolder UDTManager::connect(UDTClient* client, int fd, const UDTOptions& options,
                                       int localPort) {
    auto context = udtContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::udt::kNoBase);

    // A connection started before gives way to this one.
    utils::freeEventDeferred(&context->pollEvent);
    utils::freeEventDeferred(&context->connectTimer);
    utils::freeEventDeferred(&context->readTimer);
    if (context->udtSocket >= 0) udt::close(context->udtSocket);
    context->udtSocket = -1;
    context->input.clear();

    SocketAddress peer;
    const std::string host = client->host();
    if (fd >= 0 && context->fd != fd) {
        utils::closeSocket(&context->fd);
        context->fd = fd;
    }
    // UDT speaks IPv4 here; a text that is no IPv4 address is refused rather
    // than connected to the any-address.
    if (!utils::isIPv4Address(host) || makeSockAddr(AF_INET, host, client->port(), peer) ||
        !utils::isValidPort(static_cast<uint32_t>(client->port()))) {
        utils::closeSocket(&context->fd);
        return kutil::makeError(error::kBadFamily);
    }
    if (context->fd < 0) {
        context->fd = openUdpSocket(localPort);
        if (context->fd < 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "Udp_socket get failed.");
            return kutil::makeError(error::udt::kUdpSocket);
        }
    }
    // UDT drives the socket from its own threads.
    setBlocking(context->fd);

    const int u = udt::socket(AF_INET, SOCK_STREAM, 0);
    if (u == udt::kInvalidSocket) {
        kutil::Log::print(kutil::Log::Error, kTag, "UDT socket creat failed: %s",
                          udt::getlasterror_desc());
        utils::closeSocket(&context->fd);
        return kutil::makeError(error::udt::kSocketCreate);
    }
    if (!applyOptions(u, options)) {
        kutil::Log::print(kutil::Log::Error, kTag, "UDT socket setopt failed: %s",
                          udt::getlasterror_desc());
        udt::close(u);
        utils::closeSocket(&context->fd);
        return kutil::makeError(error::udt::kOption);
    }
    if (udt::bind2(u, context->fd) == udt::kError) {
        kutil::Log::print(kutil::Log::Error, kTag, "UDT bind2 failed: %s",
                          udt::getlasterror_desc());
        udt::close(u);
        utils::closeSocket(&context->fd);
        return kutil::makeError(error::udt::kBindUdp);
    }
    // UDT owns the UDP socket from here on and closes it with the UDT socket.
    const int udpFd = context->fd;
    context->fd = -1;
    context->udtSocket = u;

    context->pollEvent =
        event_new(base, udpFd, EV_READ | EV_PERSIST, &UDTManager::pollCB, callbackArg(client));
    const timeval poll = toTimeval(kPollIntervalMs);
    if (!context->pollEvent || event_add(context->pollEvent, &poll) != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "EV_READ event_add error.");
        utils::freeEventDeferred(&context->pollEvent);
        udt::close(u);
        context->udtSocket = -1;
        return kutil::makeError(error::kEventAdd);
    }

    if (armOneShotTimer(*context, &context->connectTimer, &UDTManager::onConnectTimeout, client,
                        client->connectTimeout())) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "set connect timer error,but still running program as normal");
    }

    if (udt::connect(u, peer.get(), peer.length) == udt::kError) {
        kutil::Log::print(kutil::Log::Error, kTag, "UDT connect failed: %s",
                          udt::getlasterror_desc());
        utils::freeEventDeferred(&context->connectTimer);
        utils::freeEventDeferred(&context->pollEvent);
        udt::close(u);
        context->udtSocket = -1;
        return kutil::makeError(error::udt::kConnect);
    }
    context->state = InstanceContext::kConnecting;
    kutil::Log::print(kutil::Log::Debug, kTag, "UDT connecting, fd:%d. client %p", udpFd,
                      static_cast<void*>(client));
    return nullptr;
}

kutil::ErrorHolder UDTManager::attachSocket(UDTClient* client, int fd) {
    auto context = udtContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    if (context->fd != fd) utils::closeSocket(&context->fd);
    context->fd = fd;
    return nullptr;
}

CountResult UDTManager::detachSocket(UDTClient* client) {
    auto context = udtContext(client);
    if (!context) return CountResult::fail(error::kNoContext);
    // Once the connection started UDT owns the socket: nothing to hand out,
    // and the connection goes on.
    if (context->fd < 0) return CountResult::fail(error::kNoSocket);
    context->stop(false);
    const int fd = context->fd;
    context->fd = -1;
    return CountResult::ok(fd);
}

CountResult UDTManager::send(UDTClient* client, const char* data, int length) {
    auto context = udtContext(client);
    if (!data || !context) return CountResult::fail(error::udt::kNoBase);
    if (length < 0 || context->udtSocket < 0) return CountResult::fail(error::kBadParameter);
    const int n = udt::send(context->udtSocket, data, length, 0);
    if (n != udt::kError) return CountResult::ok(n);
    switch (udt::getlasterror_code()) {
        case UDTLibrary::kNoBufferNow:
            return CountResult::fail(error::udt::kSendBufferFull);
        case UDTLibrary::kConnectionLost:
            return CountResult::fail(error::udt::kConnectionLost);
        case UDTLibrary::kNotConnected:
            return CountResult::fail(error::kNoContext);
        default:
            return CountResult::fail(error::kSendRefused);
    }
}

CountResult UDTManager::sendBufferFree(UDTClient* client, int mss) {
    auto context = udtContext(client);
    if (!context) return CountResult::fail(error::udt::kNoBase);
    int bufferBytes = 0, waitingPackets = 0;
    if (context->udtSocket < 0 || mss <= 44 ||
        !readUdtInt(context->udtSocket, UDT_SNDBUF, bufferBytes) ||
        !readUdtInt(context->udtSocket, UDT_SNDDATA, waitingPackets)) {
        return CountResult::fail(error::kEventAdd);
    }
    return CountResult::ok((bufferBytes / (mss - 28) - waitingPackets) * (mss - 44));
}

kutil::ErrorHolder UDTManager::restartReadTimer(UDTClient* client, UDTContext& context) {
    return restartSilenceTimer(context, context.pollEvent, &context.readTimer,
                               &UDTManager::onReadTimeout, client, client->readTimeout());
}

bool UDTManager::deliver(UDTClient* client, const std::shared_ptr<UDTContext>& context, int chunk,
                         bool draining) {
    for (int round = 0; round < kMaxRoundsPerPoll || draining; ++round) {
        // Bytes the receiver left wait first; only so much is taken from UDT
        // that its own flow control holds the peer back meanwhile.
        const int room = chunk - context->input.readable();
        int pulled = 0;
        if (room > 0) {
            CountResult got = context->pull(room);
            if (got.failed()) {
                context->state = InstanceContext::kFailed;
                client->reportError(got.code(), true);
                return false;
            }
            pulled = got.count();
        }
        const int waiting = context->input.readable();
        if (waiting == 0) return true;
        CountResult result = client->readFrom(*context, waiting);
        if (context->state == InstanceContext::kClosed) return false;
        if (result.failed()) {
            context->state = InstanceContext::kFailed;
            client->reportError(result.code(), true);
            return false;
        }
        const int consumed = result.count();
        if (consumed > 0) context->input.consume(consumed);
        if (consumed == 0 || pulled == 0) return true;
    }
    return true;
}

void UDTManager::connectionEnded(UDTClient* client, const std::shared_ptr<UDTContext>& context) {
    // What the peer sent before it went is still in UDT: hand it over first.
    int udpBuffer = 0;
    int chunk = GrowBuffer::kDefaultSize;
    if (readUdtInt(context->udtSocket, UDP_RCVBUF, udpBuffer) && udpBuffer > 0) chunk = udpBuffer;
    if (!deliver(client, context, chunk, true)) return;
    int systemError = 0;
    socklen_t length = sizeof systemError;
    const int udpFd = context->pollEvent ? static_cast<int>(event_get_fd(context->pollEvent)) : -1;
    if (udpFd >= 0) getsockopt(udpFd, SOL_SOCKET, SO_ERROR, &systemError, &length);
    kutil::Log::print(kutil::Log::Debug, kTag, "judge error: %d", systemError);
    const int code = judgeError(systemError, error::udt::kConnectionEnded);
    kutil::Log::print(kutil::Log::Error, kTag, "Recv error in udp udt, instance: %p, error: %d",
                      static_cast<void*>(client), code);
    context->state = InstanceContext::kFailed;
    client->reportError(code, true);
}

void UDTManager::pollCB(int fd, short, void* arg) {
    Target target(instance(), arg);
    if (!target) return;
    const std::shared_ptr<UDTContext>& context = target.context;
    UDTClient* client = target.endpoint;
    if (!context->pollEvent || event_get_fd(context->pollEvent) != fd || context->udtSocket < 0)
        return;
    UDTManager& self = instance();

    int state = -1;
    if (!readUdtInt(context->udtSocket, UDT_STATE, state)) state = -1;
    if (state != CONNECTED) {
        // While connecting, the connect timer decides.
        if (context->state == InstanceContext::kReady) self.connectionEnded(client, context);
        return;
    }
    const int64_t now = monotonicMs();
    context->notePeerActivity(now);
    if (context->state == InstanceContext::kConnecting) {
        utils::freeEventDeferred(&context->connectTimer);
        context->state = InstanceContext::kReady;
        kutil::Log::print(kutil::Log::Debug, kTag, "UDT connect succeed, udtfd: %d, client: %p.",
                          context->udtSocket, static_cast<void*>(client));
        if (!udt::setAckInterval(context->udtSocket, kAckEveryPackets)) {
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "UDT acknowledges on its timer only, client: %p.",
                              static_cast<void*>(client));
        }
        client->notifyConnected();
        if (context->state == InstanceContext::kClosed) return;
        if (auto e = self.restartReadTimer(client, *context)) client->reportError(*e, true);
    }
    if (context->state != InstanceContext::kReady) return;
    int udpBuffer = 0;
    if (!readUdtInt(context->udtSocket, UDP_RCVBUF, udpBuffer)) {
        client->reportError(error::kEventAdd, true);
        return;
    }
    if (udpBuffer > 0) {
        if (!self.deliver(client, context, udpBuffer, false)) return;
        if (auto e = self.restartReadTimer(client, *context)) client->reportError(*e, true);
    }
}

void UDTManager::onConnectTimeout(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target || isStaleTimerRun(target.context->connectTimer)) return;
    if (target.context->state == InstanceContext::kReady) return;
    target.fail(error::kTimeout);
}

void UDTManager::onReadTimeout(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target || isStaleTimerRun(target.context->readTimer)) return;
    utils::freeEventDeferred(&target.context->readTimer);
    const bool silent =
        target.context->peerSilentLongerThan(target.endpoint->readTimeout(), monotonicMs());
    target.fail(silent ? error::udt::kPeerSilent : error::kTimeout);
}

}  // namespace knet::aio
