#include "net/aio/udp_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <event2/event.h>

#include "net/aio/aio_error.h"
#include "net/aio/callback_target.h"
#include "net/aio/endpoint_timer.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/socket_address.h"
#include "net/aio/udp_client.h"
#include "net/aio/udp_context.h"
#include "net/aio/udp_error.h"
#include "net/aio/udp_socket.h"
#include "net/utils/address.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";

// What precedes each queued datagram's bytes in the send queue: the datagram
// keeps the destination it was sent to.
struct QueuedDatagram {
    int32_t length;
    SocketAddress to;
};

using Target = CallbackTarget<UDPContext, UDPClient>;

// Send failures after which the datagram is worth trying again later.
bool isTransientSendError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ENOBUFS:
        case EINPROGRESS:
        case ENETRESET:
        case ECONNRESET:
        case ECONNREFUSED:
            return true;
        default:
            return false;
    }
}

enum class SendOutcome { kSent, kLater, kFailed };

// Sends one datagram without blocking. On kFailed, *systemError holds the
// reason.
SendOutcome sendOnce(int fd, const char* data, int length, const SocketAddress& to,
                     int* systemError) {
    const ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
                               to.get(), static_cast<socklen_t>(to.length));
    if (n >= 0) return SendOutcome::kSent;  // a datagram goes whole or not at all
    *systemError = errno;
    return isTransientSendError(*systemError) ? SendOutcome::kLater : SendOutcome::kFailed;
}

// The largest UDP payload over IPv6 without jumbograms (65535 less the UDP
// header); over IPv4 the IP header takes 20 bytes more (UDPClient::kMaxDatagram).
constexpr int kMaxDatagramIpv6 = 65527;

// The most one datagram to `to` can carry: a peer reached through its
// IPv4-mapped form is reached over IPv4.
int maxDatagramTo(const SocketAddress& to) {
    if (to.addr.generic.sa_family != AF_INET6 || IN6_IS_ADDR_V4MAPPED(&to.addr.v6.sin6_addr)) {
        return UDPClient::kMaxDatagram;
    }
    return kMaxDatagramIpv6;
}

// The socket's own address family, 0 when it cannot be read.
int socketFamily(int fd) {
    int family = 0;
    socklen_t length = sizeof family;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return 0;
    return family;
}

// The destination of a datagram to `address`:`port` on a socket of
// `family`: an IPv4 peer on an IPv6 socket is reached through its mapped
// form. A text that is no address, or an IPv6 peer on an IPv4 socket, is
// refused rather than sent to the any-address.
kutil::ErrorHolder destinationOf(int family, const std::string& address, int port,
                                 SocketAddress& to) {
    int peerFamily = 0;
    if (!utils::getAddressFamily(address, &peerFamily) ||
        !utils::isValidPort(static_cast<uint32_t>(port))) {
        return kutil::makeError(error::kBadParameter);
    }
    if (family == AF_INET6 && peerFamily == AF_INET) {
        return Manager::makeSockAddr(AF_INET6, "::ffff:" + address, port, to);
    }
    if (family != peerFamily) return kutil::makeError(error::kBadFamily);
    return Manager::makeSockAddr(family, address, port, to);
}

}  // namespace

UDPManager::UDPManager() : Manager(RunnerPool::instance()) {}

UDPManager::~UDPManager() {
    // No runner callback may reach the manager while it goes.
    pool().stopThreads();
}

UDPManager& UDPManager::instance() {
    static UDPManager manager;
    return manager;
}

std::shared_ptr<UDPContext> UDPManager::udpContext(const UDPClient* client) {
    return std::static_pointer_cast<UDPContext>(findContext(client));
}

void UDPManager::dropSocketEvents(UDPContext& context) {
    // Freeing takes the event out of the loop at once, so the descriptor may
    // be closed or handed on right after; a callback already under way finds
    // the event gone and does nothing.
    utils::freeEventDeferred(&context.readEvent);
    utils::freeEventDeferred(&context.readTimer);
    utils::freeEventDeferred(&context.resendTimer);
    std::lock_guard<std::mutex> lock(context.sendMutex);
    if (context.sendBuffer) context.sendBuffer->clear();
}

kutil::ErrorHolder UDPManager::bind(UDPClient* client, const std::string& localAddress,
                                    int localPort) {
    auto context = udpContext(client);
    if (!context) return kutil::makeError(error::kOpenNoContext);
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);

    context->host = localAddress.empty() ? client->host() : localAddress;
    context->address = localAddress.empty() ? client->peerAddress() : localAddress;
    context->port =
        utils::isValidPort(static_cast<uint32_t>(localPort)) ? localPort : client->port();

    int family = 0;
    if (context->fd >= 0) {
        // An adopted socket keeps its address; its family is its own.
        family = socketFamily(context->fd);
        if (family != AF_INET && family != AF_INET6 &&
            !utils::getAddressFamily(context->address, &family)) {
            return kutil::makeError(error::kBadParameter);
        }
    } else if (!utils::getAddressFamily(context->address, &family)) {
        return kutil::makeError(error::kBadParameter);
    }
    context->family = family;

    if (context->fd < 0) {
        const int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "Socket error, %p",
                              static_cast<void*>(client));
            return kutil::makeError(error::kEventAdd);
        }
        if (!bindUdpSocket(fd, family, localAddress, context->port, kSocketBufferBytes)) {
            int owned = fd;
            utils::closeSocket(&owned);
            return kutil::makeError(error::udp::kBindFailed);
        }
        context->fd = fd;
    }

    utils::freeEventDeferred(&context->readEvent);
    context->readEvent =
        event_new(base, context->fd, EV_READ | EV_PERSIST, &UDPManager::readCB, callbackArg(client));
    if (!context->readEvent) return kutil::makeError(error::kEventCreate);
    if (event_add(context->readEvent, nullptr) != 0) {
        utils::freeEventDeferred(&context->readEvent);
        return kutil::makeError(error::kEventAdd);
    }
    context->state = InstanceContext::kReady;
    kutil::Log::print(kutil::Log::Debug, kTag, "Bind succeed! fd: %d, client: %p", context->fd,
                      static_cast<void*>(client));
    client->notifyConnected();
    // The connected callback may have closed the client.
    if (context->state == InstanceContext::kClosed) return nullptr;
    return restartReadTimer(client, *context);
}

kutil::ErrorHolder UDPManager::attachSocket(UDPClient* client, int fd) {
    auto context = udpContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    dropSocketEvents(*context);
    // The socket already held is adopted again as it is: closing it would
    // close the caller's socket and leave the client a dead number.
    if (context->fd != fd) utils::closeSocket(&context->fd);
    context->fd = fd;
    return nullptr;
}

CountResult UDPManager::detachSocket(UDPClient* client) {
    auto context = udpContext(client);
    if (!context) return CountResult::fail(error::kNoContext);
    if (context->fd < 0) return CountResult::fail(error::kNoSocket);
    // The base's own timers go too; the new owner gets a quiet socket.
    context->stop(false);
    dropSocketEvents(*context);
    const int fd = context->fd;
    context->fd = -1;
    return CountResult::ok(fd);
}

bool UDPManager::hasSocket(UDPClient* client) {
    auto context = udpContext(client);
    return context && context->fd >= 0;
}

kutil::ErrorHolder UDPManager::getSockOpt(UDPClient* client, int level, int option, void* value,
                                          socklen_t* length) {
    auto context = udpContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    if (::getsockopt(context->fd, level, option, value, length) != 0)
        return kutil::makeError(error::kEventAdd);
    return nullptr;
}

kutil::ErrorHolder UDPManager::setSockOpt(UDPClient* client, int level, int option,
                                          const void* value, socklen_t length) {
    auto context = udpContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    if (::setsockopt(context->fd, level, option, value, length) != 0)
        return kutil::makeError(error::kEventAdd);
    return nullptr;
}

CountResult UDPManager::sendTo(UDPClient* client, const char* data, int length) {
    auto context = udpContext(client);
    if (!context) return CountResult::fail(error::kNoContext);
    if (length < 0 || (!data && length > 0)) return CountResult::fail(error::kSendRefused);
    if (context->fd < 0) return CountResult::fail(error::kNoSocket);

    std::unique_lock<std::mutex> sendLock(context->sendMutex);
    // Every datagram goes to the peer that is current when it is sent.
    context->host = client->host();
    context->address = client->peerAddress();
    context->port = client->port();
    SocketAddress to;
    if (auto e = destinationOf(context->family, context->address, context->port, to)) {
        return CountResult::fail(*e);
    }
    // Too long for one datagram to this peer: refused now, as the system
    // refuses it when sent at once, so that the result does not depend on
    // what is waiting (from the queue the refusal would come late and close
    // the client).
    if (length > maxDatagramTo(to)) {
        kutil::Log::print(kutil::Log::Error, kTag, "Send to error, client: %p, ec: %d",
                          static_cast<void*>(client), EMSGSIZE);
        return CountResult::fail(judgeError(EMSGSIZE, error::kSendRefused));
    }
    // A datagram never overtakes those already waiting.
    const bool queued = context->sendBuffer && context->sendBuffer->readable() > 0;
    if (!queued) {
        int systemError = 0;
        const SendOutcome outcome = sendOnce(context->fd, data, length, to, &systemError);
        if (outcome == SendOutcome::kSent) return CountResult::ok(length);
        if (outcome == SendOutcome::kFailed) {
            kutil::Log::print(kutil::Log::Error, kTag, "Send to error, client: %p, ec: %d",
                              static_cast<void*>(client), systemError);
            return CountResult::fail(judgeError(systemError, error::kSendRefused));
        }
    }
    if (auto e = queueDatagram(client, *context, data, length, to)) return CountResult::fail(*e);
    return CountResult::ok(0);
}

kutil::ErrorHolder UDPManager::queueDatagram(UDPClient* client, UDPContext& context,
                                             const char* data, int length,
                                             const SocketAddress& to) {
    if (!context.sendBuffer) {
        auto buffer = GrowBuffer::create();
        if (buffer->init(kQueueInitialBytes, kQueueMaxBytes, GrowBuffer::kDefaultGrowFactor)
                .failed()) {
            kutil::Log::print(kutil::Log::Error, kTag, "Send to, init buffer error, instance %p",
                              static_cast<void*>(client));
            return kutil::makeError(error::kStagingInit);
        }
        context.sendBuffer = std::move(buffer);
    }
    GrowBuffer& queue = *context.sendBuffer;
    const int32_t total = static_cast<int32_t>(sizeof(QueuedDatagram)) + length;
    // A queue that reached its maximum refuses more instead of growing.
    if (queue.readable() + total > kQueueMaxBytes) return kutil::makeError(error::udp::kQueueFull);
    const CountResult room = queue.ensure(total);
    if (room.failed()) {
        return kutil::makeError(room.code() == GrowBuffer::kNoRoom ? error::udp::kQueueFull
                                                                   : error::kSendRefused);
    }
    QueuedDatagram header{length, to};
    queue.append(reinterpret_cast<const char*>(&header), sizeof header, false);
    if (length > 0) queue.append(data, length, false);
    return armResendTimer(client, context);
}

kutil::ErrorHolder UDPManager::armResendTimer(UDPClient* client, UDPContext& context) {
    // A pending tick sends these datagrams too; restarting it would only
    // delay the ones already waiting.
    if (context.resendTimer && event_pending(context.resendTimer, EV_TIMEOUT, nullptr)) {
        return nullptr;
    }
    return armOneShotTimer(context, &context.resendTimer, &UDPManager::onResend, client,
                           kResendDelayMs);
}

void UDPManager::onResend(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target || isStaleTimerRun(target.context->resendTimer)) return;
    UDPContext* context = target.context.get();
    UDPClient* client = target.endpoint;
    int failure = 0;
    {
        std::lock_guard<std::mutex> sendLock(context->sendMutex);
        GrowBuffer* queue = context->sendBuffer.get();
        while (queue && queue->readable() >= static_cast<int32_t>(sizeof(QueuedDatagram)) &&
               context->fd >= 0) {
            QueuedDatagram header;
            std::memcpy(&header, queue->readPointer(), sizeof header);
            const char* bytes = queue->readPointer() + sizeof header;
            int systemError = 0;
            const SendOutcome outcome =
                sendOnce(context->fd, bytes, header.length, header.to, &systemError);
            if (outcome == SendOutcome::kLater) break;  // the system is still full: next tick
            if (outcome == SendOutcome::kFailed) {
                kutil::Log::print(kutil::Log::Error, kTag, "Send to error, client: %p, ec: %d",
                                  static_cast<void*>(client), systemError);
                failure = judgeError(systemError, error::kSendRefused);
            }
            // Sent, or refused for good: either way it leaves the queue.
            queue->consume(static_cast<int32_t>(sizeof header) + header.length);
            if (failure) break;
        }
        const bool more = queue && queue->readable() > 0;
        if (more && !failure) {
            if (auto e = UDPManager::instance().armResendTimer(client, *context)) failure = *e;
        }
    }
    if (failure) client->reportError(failure, true);
}

kutil::ErrorHolder UDPManager::restartReadTimer(UDPClient* client) {
    auto context = udpContext(client);
    if (!context) return kutil::makeError(error::kNoContext);
    return restartReadTimer(client, *context);
}

kutil::ErrorHolder UDPManager::restartReadTimer(UDPClient* client, UDPContext& context) {
    return restartSilenceTimer(context, context.readEvent, &context.readTimer,
                               &UDPManager::onReadTimeout, client, client->readTimeout());
}

void UDPManager::onReadTimeout(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target || isStaleTimerRun(target.context->readTimer)) return;
    utils::freeEventDeferred(&target.context->readTimer);
    target.fail(error::kTimeout);
}

void UDPManager::readCB(int fd, short, void* arg) {
    Target target(instance(), arg);
    if (!target) return;
    UDPContext* context = target.context.get();
    UDPClient* client = target.endpoint;
    // The socket was handed over or replaced after this run was dispatched.
    if (!context->readEvent || context->fd != fd) return;
    bool accepted = false;
    for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
        CountResult result = client->readFrom(*context, UDPClient::kMaxDatagram);
        // The receiver closed the client, or handed the socket on.
        if (context->state == InstanceContext::kClosed || context->fd != fd) return;
        if (result.failed()) {
            const int32_t code = result.code();
            if (code == UDPContext::kDropped) continue;
            if (code == error::udp::kTransient) break;
            context->state = InstanceContext::kFailed;
            kutil::Log::print(kutil::Log::Warning, kTag,
                              "udpclient %p onRecv error, recv %d, error %d",
                              static_cast<void*>(client), UDPClient::kMaxDatagram, code);
            return;
        }
        accepted = true;
        if (result.count() == 0) {
            kutil::Log::print(kutil::Log::Warning, kTag,
                              "udpclient %p onRecv no data advance, recv %d",
                              static_cast<void*>(client), UDPClient::kMaxDatagram);
        }
    }
    // Only datagrams from expected senders count against silence.
    if (accepted) {
        UDPManager& self = instance();
        if (auto e = self.restartReadTimer(client, *context)) client->reportError(*e, true);
    }
}

void UDPManager::onKeepAliveSend(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target) return;
    if (auto send = target.context->sendKeepAliveFunc) {
        send();
    } else {
        kutil::Log::print(kutil::Log::Error, kTag, "pSendKeepAliveFunc is nullptr, udpclient: %p.",
                          arg);
    }
}

void UDPManager::onKeepAliveReceive(int, short, void* arg) {
    Target target(instance(), arg);
    if (!target) return;
    kutil::Log::print(kutil::Log::Error, kTag, "Recv keepAlive timeout, instance: %p.", arg);
    target.fail(error::kKeepAliveTimeout);
}

kutil::ErrorHolder UDPManager::startKeepAlive(UDPClient* client, int64_t sendIntervalMs,
                                              std::function<void()> sendFunc,
                                              int64_t receiveTimeoutMs) {
    return Manager::startKeepAlive(client, sendIntervalMs, std::move(sendFunc),
                                   &UDPManager::onKeepAliveSend, receiveTimeoutMs,
                                   &UDPManager::onKeepAliveReceive);
}

}  // namespace knet::aio
