#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/utils/aes_crypt.h"
#include "util/error_holder.h"

namespace knet::aio {

// Sends one confirmable CoAP POST over UDP and hands the one matching answer
// to a callback. Every datagram it sends and receives can pass through AES
// as a whole (nothing added around it). The request runs on a thread of its
// own, started per request and detached; it retransmits as RFC 7252 says
// until the answer, an acknowledgement, or the time-out.
//
// The owner calls init, setTimeout, setCryptParam, setResponseCallback and
// send, in this order, and init again before the next request.
//
// Threads: the public calls may come from any thread; one request at a time
// rests on the `sending_` flag, which only the request thread clears, as its
// last step. The callback runs on the request thread. mutex_ guards the
// settings and the socket; the request thread works on a copy of the
// settings taken when the request starts.
class CoAPClient : public std::enable_shared_from_this<CoAPClient> {
public:
    // error: 0 for a 2.xx answer, error::coap::kErrorResponse for any other
    // code, or the failure (time-out, send failure); data and length: the
    // answer's payload, valid only during the call (null and 0 without an
    // answer); responseCode: class × 100 + detail (205, 404), 0 without one.
    using ResponseCallback =
        std::function<void(int error, const char* data, int length, int responseCode)>;

    static constexpr int kDefaultPort = 5683;
    static constexpr int kDefaultMtu = 10240;
    static constexpr int32_t kDefaultTimeoutMs = 5000;
    // Retransmission of a confirmable message (RFC 7252, 4.8): the first
    // wait is 2 to 3 s, doubling, at most 4 times.
    static constexpr int64_t kAckTimeoutMs = 2000;
    static constexpr int kMaxRetransmit = 4;

    static std::shared_ptr<CoAPClient> create();
    virtual ~CoAPClient();
    CoAPClient(const CoAPClient&) = delete;
    CoAPClient& operator=(const CoAPClient&) = delete;

    // Prepares the next request to `address` (an IPv4 or IPv6 literal) and
    // `port`; `mtu` bounds the encoded request. Drops the callback and any
    // earlier state.
    kutil::ErrorHolder init(const std::string& address, int port = kDefaultPort,
                            int mtu = kDefaultMtu);
    // How long a request may wait for its answer; below 1 it does not wait.
    void setTimeout(int32_t ms);
    // The cipher of every datagram; empty sends and reads them in the clear.
    void setCryptParam(std::shared_ptr<utils::AESCrypt::Param> param);
    void setResponseCallback(ResponseCallback callback);
    // For owners that want no answer code: error, data and length as above.
    using PayloadCallback = std::function<void(int error, const char* data, int length)>;
    void setResponseCallback(PayloadCallback callback);
    // The request's Uri-Path, '/' between segments; empty (the default)
    // posts to the root, as devices expect. False, leaving the path as it
    // was, for a segment longer than a CoAP option may be.
    bool setUriPath(const std::string& path);
    // Starts the request: the length, or a negative code.
    int send(const char* data, int length);

    // Whether a request is in flight (its thread has not finished yet).
    bool isSending() const { return sending_.load(std::memory_order_acquire); }

    // Sends libcoap's own log lines (debug level) into the program's log.
    static void enableCoapLog();

private:
    // What one request works with, taken from the settings at send.
    struct Request {
        int fd = -1;
        std::string datagram;
        uint16_t messageId = 0;
        int32_t timeoutMs = 0;
        std::shared_ptr<utils::AESCrypt::Param> crypt;
        ResponseCallback callback;
    };
    // How the wait for the answer went.
    struct Exchange;

    CoAPClient();

    static void run(std::shared_ptr<CoAPClient> self, Request request);
    // Handles one received datagram; true when the wait is over.
    bool onDatagram(Request& request, Exchange& exchange, const char* data, int length);
    // Encrypts (when a cipher is set) and sends; false on failure.
    static bool sendDatagram(const Request& request, const std::string& datagram);
    // Forgets the request: token, socket, last message id, callback.
    void dropState();

    // Guards everything below but sending_.
    mutable std::mutex mutex_;
    int fd_ = -1;
    int mtu_ = kDefaultMtu;
    uint16_t nextMessageId_ = 0;
    int32_t lastMessageId_ = -1;
    uint8_t token_[8] = {};
    std::vector<std::string> uriPath_;
    std::shared_ptr<utils::AESCrypt::Param> cryptParam_;
    ResponseCallback responseCallback_;
    int32_t timeoutMs_ = kDefaultTimeoutMs;

    std::atomic<bool> sending_{false};
};

}  // namespace knet::aio
