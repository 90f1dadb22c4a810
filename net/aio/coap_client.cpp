/*
 * A request goes from send, which copies the settings and builds the datagram under mutex_, to a
 * detached thread in run. That thread transmits, retransmits and polls until onDatagram reports an
 * end or the deadline passes. It works on its own Request and keeps its progress in an Exchange on
 * its stack, so it needs mutex_ only for the last message id, the token and the clean-up. When run
 * ends, dropState closes the socket and clears the callback, while path, cipher and time-out stay
 * for the next request.
 */
#include "net/aio/coap_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <coap3/coap.h>
#include <openssl/rand.h>

#include <system_error>
#include <thread>

#include "net/aio/aio_error.h"
#include "net/aio/coap_error.h"
#include "net/aio/coap_message.h"
#include "net/aio/manager.h"
#include "net/aio/socket_address.h"
#include "net/utils/address.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
// Room for any datagram, and the one cipher block that encryption may add.
constexpr size_t kMaxDatagram = 65535;
constexpr size_t kCipherRoom = utils::AESCrypt::kBlockSize;

// The steady clock does not follow changes of the system time, so a deadline computed from it
// keeps its distance.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Random bytes from the system's generator.
void randomBytes(void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
    // RAND_bytes fails only without entropy; getrandom waits for it.
    for (size_t done = 0; done < n;) {
        const ssize_t got = getrandom(p + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
}

void libcoapLog(coap_log_t level, const char* message) {
    kutil::Log::print(kutil::Log::Debug, kTag, "libcoap[level:%d] %s", static_cast<int>(level),
                      message);
}

// Empty pieces are skipped, so "/a//b" gives "a" and "b", and an empty path or "/" gives no
// segment.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        // The last piece ends at the string's end; start then becomes size + 1, which ends the
        // loop.
        if (end == std::string::npos) end = path.size();
        if (end > start) segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

}  // namespace

// The state of one wait for an answer, on the request thread.
struct CoAPClient::Exchange {
    // The time-out is the default, so the wait loop can simply stop at the deadline. A Reset also
    // ends the wait without changing this value and is reported with the same code.
    int outcome = error::kTimeout;
    bool acknowledged = false;
    bool finished = false;
    bool reset = false;
};

CoAPClient::CoAPClient() {
    // libcoap keeps process-wide state (its clock, its generator).
    static const bool started = [] {
        // The initialiser of a local static runs once, even when several threads build their first
        // client together.
        coap_startup();
        return true;
    }();
    (void)started;
}

// No request thread is left by now, since run holds a shared_ptr to the client until it returns.
// If that is the last one, this destructor runs on the request thread.
CoAPClient::~CoAPClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropState();
    cryptParam_.reset();
}

std::shared_ptr<CoAPClient> CoAPClient::create() {
    // make_shared cannot reach the private constructor. The client must be owned by a shared_ptr
    // because send calls shared_from_this.
    return std::shared_ptr<CoAPClient>(new CoAPClient());
}

// The caller must hold mutex_.
void CoAPClient::dropState() {
    std::memset(token_, 0, sizeof token_);
    utils::closeSocket(&fd_);
    // Message ids are 0 to 65535, so -1 matches none and the first answer never counts as a
    // repeat.
    lastMessageId_ = -1;
    responseCallback_ = nullptr;
}

kutil::ErrorHolder CoAPClient::init(const std::string& address, int port, int mtu) {
    // Tested before anything changes, because dropState below closes the socket that a running
    // request polls.
    if (isSending()) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "CoAP(%p)Reject to init client while sending request.",
                          static_cast<void*>(this));
        return kutil::makeError(error::coap::kInFlight);
    }
    int family = 0;
    // A negative port is refused before the cast, which would turn -1 into 4294967295.
    if (!utils::getAddressFamily(address, &family) || port < 0 ||
        !utils::isValidPort(static_cast<uint32_t>(port))) {
        kutil::Log::print(kutil::Log::Error, kTag, "CoAP(%p)Invalid IP[%s] or port[%d]",
                          static_cast<void*>(this), address.c_str(), port);
        return kutil::makeError(error::kBadParameter);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Bad parameters have returned before this point and leave the earlier socket and callback as
    // they were.
    dropState();
    SocketAddress server;
    Manager::makeSockAddr(family, address, port, server);
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "CoAP(%p)coap_new_context failure",
                          static_cast<void*>(this));
        return kutil::makeError(error::coap::kSetupFailed);
    }
    // Connected: the socket only ever reads the server's datagrams.
    if (::connect(fd, server.get(), static_cast<socklen_t>(server.length)) != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "CoAP(%p)coap_new_client_session failure",
                          static_cast<void*>(this));
        // The new socket is still only in the local variable, so dropState could not close it
        // later.
        utils::closeSocket(&fd);
        return kutil::makeError(error::coap::kSetupFailed);
    }
    fd_ = fd;
    mtu_ = mtu > 0 ? mtu : kDefaultMtu;
    // Message ids start at a random value, as a new session's do.
    randomBytes(&nextMessageId_, sizeof nextMessageId_);
    return nullptr;
}

// A running request keeps the time-out it copied at send; the new value counts from the next one.
void CoAPClient::setTimeout(int32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeoutMs_ = ms;
}

// A running request shares ownership of the old parameters, so replacing them here does not free
// them under it.
void CoAPClient::setCryptParam(std::shared_ptr<utils::AESCrypt::Param> param) {
    std::lock_guard<std::mutex> lock(mutex_);
    cryptParam_ = std::move(param);
}

void CoAPClient::setResponseCallback(ResponseCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    responseCallback_ = std::move(callback);
}

void CoAPClient::setResponseCallback(PayloadCallback callback) {
    // Wrapping an empty callback would give a non-empty ResponseCallback that passes the tests
    // before each call and then throws when called.
    if (!callback) {
        setResponseCallback(ResponseCallback{});
        return;
    }
    setResponseCallback(ResponseCallback(
        [callback = std::move(callback)](int error, const char* data, int length, int) {
            callback(error, data, length);
        }));
}

bool CoAPClient::setUriPath(const std::string& path) {
    std::vector<std::string> segments = splitPath(path);
    for (const auto& s : segments) {
        if (s.size() > CoAPMessage::kMaxSegment) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    uriPath_ = std::move(segments);
    return true;
}

int CoAPClient::send(const char* data, int length) {
    bool idle = false;
    // The exchange lets one caller through when several send at once. From here on, each return
    // before the thread has started must clear the flag itself, or the client would refuse every
    // later request.
    if (!sending_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "CoAP(%p)Reject to send new request while sending another one.",
                          static_cast<void*>(this));
        return error::coap::kInFlight;
    }
    Request request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) {
            sending_.store(false, std::memory_order_release);
            return error::coap::kNotReady;
        }
        // The id is used up even if encoding fails, and wraps from 65535 to 0.
        const uint16_t messageId = nextMessageId_++;
        // A fresh token for each request lets onDatagram tell its answer from a late one to an
        // earlier request.
        randomBytes(token_, sizeof token_);
        // The size limit applies to the message before encryption, which may lengthen it by up to
        // one block.
        if (!CoAPMessage::encodeRequest(messageId, token_, uriPath_, data, length,
                                        static_cast<size_t>(mtu_), request.datagram)) {
            kutil::Log::print(kutil::Log::Error, kTag, "CoAP(%p)coap_add_data failure.",
                              static_cast<void*>(this));
            sending_.store(false, std::memory_order_release);
            return error::coap::kSetupFailed;
        }
        // Only the descriptor's number is copied. fd_ still owns the socket, and run closes it
        // through dropState.
        request.fd = fd_;
        request.messageId = messageId;
        request.timeoutMs = timeoutMs_;
        request.crypt = cryptParam_;
        request.callback = responseCallback_;
    }
    try {
        // The thread gets a shared_ptr, so the owner may let go of the client while the request
        // runs.
        std::thread(&CoAPClient::run, shared_from_this(), std::move(request)).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so no callback will come. The socket is given up as well,
        // which makes a new init necessary.
        std::lock_guard<std::mutex> lock(mutex_);
        dropState();
        sending_.store(false, std::memory_order_release);
        return error::coap::kSetupFailed;
    }
    // This says only that the request has started; its result goes to the callback. An empty
    // payload returns 0, which is a success too.
    return length;
}

bool CoAPClient::sendDatagram(const Request& request, const std::string& datagram) {
    std::string bytes = datagram;
    if (request.crypt) {
        // The devices speak one key and IV for every datagram of a client:
        // each datagram is encrypted as a whole with the same parameters,
        // nothing added around it.
        bytes.resize(datagram.size() + kCipherRoom);
        const int n = utils::AESCrypt::encrypt(request.crypt, datagram.data(),
                                               static_cast<int>(datagram.size()), bytes.data());
        if (n <= 0) return false;
        // n is the length of the ciphertext, so this cuts off the unused part of the extra block.
        bytes.resize(static_cast<size_t>(n));
    }
    // The leading :: picks the socket call, which the member send would hide. MSG_NOSIGNAL turns a
    // possible SIGPIPE into an error return.
    return ::send(request.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Returning false means that the datagram did not end the wait, and run goes on listening.
bool CoAPClient::onDatagram(Request& request, Exchange& exchange, const char* data, int length) {
    std::string plain;
    if (request.crypt) {
        plain.resize(static_cast<size_t>(length) + kCipherRoom);
        const int n = utils::AESCrypt::decrypt(request.crypt, data, length, plain.data());
        if (n <= 0) {
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "CoAP(%p)drop a datagram of %d bytes that does not decrypt",
                              static_cast<void*>(this), length);
            return false;
        }
        plain.resize(static_cast<size_t>(n));
    } else {
        plain.assign(data, static_cast<size_t>(length));
    }
    CoAPMessage message;
    if (!CoAPMessage::parse(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                            message)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "CoAP(%p)drop a datagram that is no CoAP message",
                          static_cast<void*>(this));
        return false;
    }
    // Acknowledgements and Resets repeat the id of the request. A separate answer has an id of the
    // server's own, so it is matched by token further down.
    const bool forRequest = message.messageId == request.messageId;
    if (message.type == CoAPMessage::kReset) {
        if (!forRequest) return false;
        exchange.reset = true;
        return true;
    }
    // An acknowledgement stops the retransmissions but not the wait. An empty one has code 0 and
    // leaves at the next line; one that carries the answer, such as code 0x45 (class 2, detail 5),
    // goes on.
    if (message.type == CoAPMessage::kAcknowledgement && forRequest) exchange.acknowledged = true;
    if (!message.isResponse()) return false;
    if (message.type == CoAPMessage::kConfirmable) {
        // A separate answer asks for its own acknowledgement, also when it
        // comes again.
        sendDatagram(request, CoAPMessage::encodeEmptyAck(message.messageId));
    }

    ResponseCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (static_cast<int32_t>(message.messageId) == lastMessageId_) return false;  // a repeat
        lastMessageId_ = message.messageId;
        // The length is compared first, so memcmp does not read beyond a shorter token.
        if (message.token.size() != CoAPMessage::kTokenLength ||
            std::memcmp(message.token.data(), token_, CoAPMessage::kTokenLength) != 0) {
            return false;
        }
        // Copied here and called after the lock is gone, so the callback can use the client's
        // setters without a deadlock on mutex_.
        callback = request.callback;
    }
    // Keeps run from calling the callback a second time with an error.
    exchange.finished = true;
    if (callback) {
        callback(message.isSuccess() ? 0 : error::coap::kErrorResponse, message.payload.data(),
                 static_cast<int>(message.payload.size()), message.responseCode());
    }
    return true;
}

void CoAPClient::run(std::shared_ptr<CoAPClient> self, Request request) {
    kutil::threads::setThreadName("CoAPRequest");
    Exchange exchange;
    if (!sendDatagram(request, request.datagram)) {
        kutil::Log::print(kutil::Log::Error, kTag, "CoAP(%p)coap_send failure.",
                          static_cast<void*>(self.get()));
        // A failed first transmission is final and skips the wait. With a time-out below 1 the
        // wait is skipped too, and the default outcome is reported.
        exchange.outcome = error::coap::kSendFailed;
    } else if (request.timeoutMs >= 1) {
        const int64_t deadline = nowMs() + request.timeoutMs;
        uint16_t spread = 0;
        // spread is 0 to 65535, so the first wait is between 2000 ms and 2000 + 1000 × 65535 /
        // 65536 = 2999 ms.
        randomBytes(&spread, sizeof spread);
        // ACK_TIMEOUT × (1 .. ACK_RANDOM_FACTOR 1.5)
        int64_t ackWait = kAckTimeoutMs + (kAckTimeoutMs / 2) * spread / 65536;
        int64_t nextSend = nowMs() + ackWait;
        int retransmits = 0;
        std::string buffer(kMaxDatagram, '\0');
        while (!exchange.finished && !exchange.reset) {
            const int64_t now = nowMs();
            if (now >= deadline) break;
            // Once acknowledged, or after the fourth repeat, the loop only waits for the deadline.
            const bool resending = !exchange.acknowledged && retransmits < kMaxRetransmit;
            if (resending && now >= nextSend) {
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "CoAP(%p)retransmission %d of message %u",
                                  static_cast<void*>(self.get()), retransmits + 1,
                                  static_cast<unsigned>(request.messageId));
                // The same bytes go out again with the same id, by which the server can recognise
                // a repeat. The result is ignored, since later repeats and the deadline cover a
                // loss.
                sendDatagram(request, request.datagram);
                ++retransmits;
                // With a first wait of 2000 ms the repeats are due about 2, 6, 14 and 30 s after
                // the start. The default time-out of 5 s leaves room for one.
                ackWait *= 2;
                nextSend = now + ackWait;
                continue;
            }
            // Both differences are above 0 here, so poll never gets a negative time-out, which
            // would mean waiting forever. At 1000 with nextSend 2500 and deadline 5000 it waits
            // 1500 ms.
            const int64_t wait = resending && nextSend < deadline ? nextSend - now : deadline - now;
            pollfd p{request.fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(wait));
            if (ready < 0) {
                if (errno == EINTR) continue;
                exchange.outcome = error::coap::kSetupFailed;
                break;
            }
            // Either a repeat is due or the deadline has come; the top of the loop decides which.
            if (ready == 0) continue;
            // Every datagram waiting, up to the first that ends the wait.
            for (;;) {
                // Without MSG_DONTWAIT the call after the last waiting datagram would block, past
                // the deadline if need be. A result of 0 is an empty datagram, not the end of a
                // stream.
                const ssize_t n = recv(request.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                // Nothing more, or an ICMP error from the server's host.
                if (n < 0) break;
                if (self->onDatagram(request, exchange, buffer.data(), static_cast<int>(n))) break;
            }
        }
    }
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "CoAP(%p)coap_run_once complete[finish:%d,error:%d].",
                      static_cast<void*>(self.get()), exchange.finished ? 1 : 0,
                      exchange.finished ? 0 : exchange.outcome);
    // Called without mutex_ held, as in onDatagram.
    if (!exchange.finished && request.callback) request.callback(exchange.outcome, nullptr, 0, 0);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->dropState();
        // Releases what the callback captured before the flag is cleared, so the finished request
        // no longer holds on to the owner's objects.
        request.callback = nullptr;
    }
    // Pairs with the acquire load in isSending: a thread that reads false also sees the clean-up
    // above and may call init.
    self->sending_.store(false, std::memory_order_release);
}

void CoAPClient::enableCoapLog() {
    // Level and handler belong to libcoap as a whole, so this affects every client in the process.
    coap_set_log_level(LOG_DEBUG);
    coap_set_log_handler(&libcoapLog);
}

}  // namespace knet::aio
