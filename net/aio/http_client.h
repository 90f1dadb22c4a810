#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/aio/client.h"
#include "net/aio/http_chunk_decoder.h"
#include "net/aio/http_redirect.h"
#include "net/aio/runner_options.h"
#include "util/error_holder.h"

namespace kutil::container {
class SystemBuffer;
}

namespace knet::aio {

class GrowBuffer;

// The four callbacks of an HTTP exchange.
struct HTTPClientCallbacks {
    // The exchange failed (a negative code); the connection has ended.
    std::function<void(int code)> onError;
    // Body bytes (direct mode), the raw head (head-to-data or body-buffer
    // mode), or null and 0 as the signal that new bytes were committed to the
    // body buffer.
    std::function<void(const char* data, int length)> onData;
    // The transport has written out everything queued.
    std::function<void()> onSent;
    // The connection stands.
    std::function<void()> onConnected;
};

// The HTTP/1.1 client of the program, over exactly one transport (TCP, SSL,
// UDT or QUIC). It writes request heads and bodies and reads the response
// incrementally from what the transport hands over.
//
// Bodies reach the caller in one of two modes:
//  - direct: a Content-Length body in one onData call once it is complete
//    (as it comes for PUT), a chunked body de-chunked in one call, a body of
//    unknown length in one call when the peer ends the connection (any other
//    end is reported through onError); the last two fail with
//    http::kChunkBuffer past HTTPChunkDecoder::kMaxBodyBytes. With
//    setHeadToData a body of unknown length comes as it arrives;
//  - body buffer (setBodyBuffer): the transport reads into the caller's
//    SystemBuffer, the client commits body bytes there and signals each
//    commit with onData(nullptr, 0).
// Only the body's own bytes are passed on: what follows a Content-Length
// body or a chunked trailer is never delivered as body.
//
// Redirects (3xx with "Location") are followed unless setNoRedirect(true):
// on the same connection when the target has the same origin and the
// connection outlasts the 3xx (the server neither says "Connection: close"
// nor answers in HTTP/1.0 without "Connection: keep-alive", and the request
// did not say "Connection: close"), otherwise by connecting the same
// transport to the target. A UDT or QUIC transport, which cannot connect
// elsewhere, tries its one connection unless the server said it closes it.
// At most kMaxRedirects in a row; never from https to http. A
// request to another origin, or over a new connection to another host or
// port than the one the caller's went to, carries no cookie, authorisation
// or token header. A followed redirect is invisible to the caller: its head and body
// are not passed on.
//
// Threads: the transport's runner thread calls the forwarders (receive,
// error, sent, connected) while it holds the transport's recursive mutex;
// every operation of this class takes that same mutex, so the caller's
// callbacks run under it and may call back into the client (sendRequest
// from onConnected or onData, close, disconnect). Operations may come from
// any thread. The forwarders hold weak references: a client that is gone
// ignores late events.
class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
public:
    using HeaderTable = std::unordered_map<std::string, std::string>;

    // Transport types; any other value of create makes a TCP transport.
    enum TransportType : int32_t {
        kTransportTCP = 1,
        kTransportSSL = 2,
        kTransportUDT = 3,
        kTransportQUIC = 4,
    };

    // Redirects followed in a row; the next one fails with
    // http::kRedirectFailed.
    static constexpr int32_t kMaxRedirects = 10;

    // A client with a new transport of `type` on a runner of `options`. A
    // transport that cannot be made (a type this build does not carry)
    // leaves the client without one: every operation then answers
    // http::kNoTransport.
    static std::shared_ptr<HTTPClient> create(int32_t type, const RunnerOptions& options);
    // A client over a transport the caller has made (P2P sockets, tests).
    static std::shared_ptr<HTTPClient> createWithTransport(int32_t type,
                                                           std::shared_ptr<Client> transport);

    // Closes the transport.
    virtual ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Installs the callbacks and the transport's forwarders. With
    // withoutBufferHook the body-buffer path is not hooked (the transport
    // then commits what it reads itself).
    kutil::ErrorHolder setCallbacks(const HTTPClientCallbacks& callbacks, bool withoutBufferHook);
    // Starts connecting at once; onConnected fires when the connection stands.
    kutil::ErrorHolder setServer(const std::string& host, int port);
    // For SSL: `certName` is a registered host-name pattern that selects the
    // trust store when the host matches none by itself (empty: the host
    // chooses). Other transports ignore it.
    kutil::ErrorHolder setServerWithCN(const std::string& host, int port,
                                       const std::string& certName);

    // Request headers: exact, case-sensitive names. "Connection" set to
    // "keep-alive" (any case) asks to keep the connection after a response.
    kutil::ErrorHolder setHeader(const std::string& name, const std::string& value);
    kutil::ErrorHolder setHeaders(const HeaderTable& table);
    kutil::ErrorHolder clearHeaders();

    // Connect time-out in milliseconds (0 or less: none).
    kutil::ErrorHolder setTimeout(int64_t ms);
    kutil::ErrorHolder setReadTimeout(int64_t ms);
    kutil::ErrorHolder setRemainedDataTimeout(int64_t ms);
    // The transport's send-stall time-out (Client::setSendTimeout).
    kutil::ErrorHolder setSendTimeout(int64_t ms);
    kutil::ErrorHolder setReadBufferLimit(int bytes);
    // Reads go into `buffer` from now on (body-buffer mode). The runner
    // thread commits to it under the transport's mutex (transport()->mutex()),
    // so a consumer on another thread takes that mutex around its reads.
    // With `consumerWakes` the consumer calls bodyConsumed after it takes
    // bytes out: while a body arrives, the transport then offers no more than
    // the buffer can take and holds the rest until woken (TCP and TLS
    // transports; others offer it again on their retry timer, as they do for
    // a consumer that does not wake them).
    kutil::ErrorHolder setBodyBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer,
                                     bool consumerWakes = false);
    // The consumer took bytes out of the body buffer. When the transport
    // holds input for want of room and half the buffer is free, it is woken
    // on its runner; otherwise nothing happens, so calling it after every
    // consume costs no wake-up.
    void bodyConsumed();
    // Pass the raw response head to onData (for users that stream the whole
    // response). Stays until changed.
    kutil::ErrorHolder setHeadToData(bool on);
    // Deliver 3xx responses instead of following them; close() clears it.
    kutil::ErrorHolder setNoRedirect(bool on);

    // Hands a socket that the P2P layer connected to a UDT or QUIC
    // transport; http::kNotAttachable for other types.
    kutil::ErrorHolder attachSocket(int fd);
    // Takes the socket back into `fd`; http::kNotAttachable for other types.
    kutil::ErrorHolder detachSocket(int* fd);

    // Writes one request: the head, then `length` body bytes. Adds "Host"
    // (with the port when it is not the scheme's default) and
    // "Content-Length" when the table lacks them.
    virtual kutil::ErrorHolder sendRequest(const std::string& method, const std::string& url,
                                           const char* body, int64_t length);
    // Passes bytes unchanged to the transport (after the rest of a cut
    // head, see below).
    virtual kutil::ErrorHolder sendRaw(const char* data, int length);
    // As sendRequest and sendRaw, for callers that must know how much the
    // transport took: one that does not block (UDT) takes no more than its
    // send buffer has room for. The count is of the caller's bytes (the
    // body of a request); the rest is the caller's to send again, a
    // request's body with sendRawCounted before anything else. The rest of
    // a cut head stays with the client and goes out first at the next send
    // of any kind, which answers error::udt::kSendBufferFull while it does
    // not fit. A request that fails took nothing; once its head is out or
    // kept, a full transport only shortens the count.
    CountResult sendRequestCounted(const std::string& method, const std::string& url,
                                   const char* body, int length);
    CountResult sendRawCounted(const char* data, int length);
    // Ends the connection; the callbacks stay installed.
    virtual kutil::ErrorHolder disconnect();
    // Resets the client for the next request without ending the connection:
    // response state, both header tables, the no-redirect flag and all
    // callbacks go; transport, keep-alive, head-to-data, version and the body
    // buffer stay.
    virtual kutil::ErrorHolder close();

    // Low 32 bits the status code, high 32 bits the sub-status.
    int64_t getStatusCode() const;
    // A response header, empty when absent.
    std::string getHeader(const std::string& name) const;
    HeaderTable getResponse() const;
    // The response has "Transfer-Encoding" equal to "chunked" ignoring case.
    bool isChunked() const;
    // The current response has arrived whole: its head and all of its body
    // (the last chunk of a chunked one).
    bool responseComplete() const;
    // Status 200..299.
    virtual bool isSuccess();
    // The connection ends after this response: no keep-alive was asked for,
    // or the server said "Connection: close".
    virtual bool closeAfterResponse();
    // An end-of-connection error that belongs to a response the server
    // announced as the last: the server said "Connection: close", the code is
    // a peer close or end of stream, and no announced body is incomplete.
    virtual bool shouldIgnoreError(int code);
    // Called by the transport with the bytes it holds; returns how many
    // were consumed (the rest is offered again with newer bytes).
    virtual int onReceive(const char* data, int length);

    // Scheme, host and port of the connection as it stands now: a redirect
    // followed over a new connection leaves it at the redirect's target.
    HTTPRedirect::Origin connectedOrigin() const;

    int32_t type() const { return type_; }
    const std::shared_ptr<Client>& transport() const { return spClient_; }

protected:
    HTTPClient();

    // How the body of the current response ends.
    enum class Framing : int32_t {
        kLength,    // after bodyLeft_ more bytes (0 for a response without body)
        kChunked,   // after the final chunk and its trailer
        kUntilEnd,  // when the connection ends
    };
    // Where a response stands.
    enum class Phase : int32_t {
        kHead,    // waiting for a response head
        kBody,    // reading a body framed by Content-Length or chunks
        kStream,  // body of unknown length: everything until the end
        kSkip,    // body of a 3xx whose redirect was followed: dropped
        kDone,    // the response is complete; nothing more is expected
    };

    // The transport's mutex (or the client's own while there is none).
    std::unique_lock<std::recursive_mutex> lock() const;
    // True for a transport that speaks TLS: the requests' scheme is https.
    virtual bool secureTransport() const;
    // The error path: ends the connection, then reports `code` (negative and
    // not to be ignored) through onError. Code 0 ends it silently.
    void handleError(int code);
    // The body-buffer path: bytes the transport read into `buffer` at `data`.
    int onBufferReceive(const std::shared_ptr<kutil::container::SystemBuffer>& buffer, char* data,
                        int length);
    // The body-buffer path while a carried head waits for its end.
    int receiveCarriedHead(const std::shared_ptr<kutil::container::SystemBuffer>& buffer,
                           char* data, int length);
    // Writes one request; `bodyTaken` gets how many body bytes the
    // transport took (see sendRequestCounted).
    kutil::ErrorHolder writeRequest(const std::string& method, const std::string& url,
                                    const char* body, int64_t length, int64_t& bodyTaken);
    // Offers the rest of a cut head to the transport once; the transport's
    // error, if any. unsentHead_ is empty when all of it is out.
    kutil::ErrorHolder writeUnsentHead();

    // Transport type (1 TCP, 2 SSL, 3 UDT, 4 QUIC; 0 for derived clients that
    // bring their own transport).
    int32_t type_ = 0;
    // Set once before the client is shared; never replaced.
    std::shared_ptr<Client> spClient_;

    // Everything below is guarded by lock().
    bool keepAlive_ = false;
    bool headToData_ = false;
    bool serverClose_ = false;
    // The last response head came from HTTP/1.0: its server ends the
    // connection after it unless the head offers keep-alive.
    bool http10Response_ = false;
    bool headParsed_ = false;
    bool chunkedDone_ = false;
    int32_t statusCode_ = 0;
    int32_t subStatusCode_ = 0;
    // -1: unknown.
    int64_t contentLength_ = -1;
    bool noRedirect_ = false;
    HTTPChunkDecoder chunkDecoder_;
    // Body-buffer mode: the start of a chunk framing line (size line, line
    // end, trailer line) that ended an offer, taken from the transport and
    // completed by the next offer.
    std::string framingCarry_;
    // Body-buffer mode: the start of a response head, taken from the
    // transport and completed by the next offers. The head is read where the
    // body goes, and the room there in one piece may end before the head
    // does (a ring whose last body left its write position near the end).
    std::string headCarry_;
    // Collects a de-chunked body, or one that ends with the connection, in
    // direct mode; made on first use.
    std::unique_ptr<GrowBuffer> chunkBuffer_;
    // The body ends with the connection and is collected until then.
    bool collectToEnd_ = false;
    std::string method_ = "GET";
    std::string version_ = "1.1";
    // Target of the last request, cut before its '?'.
    std::string path_;
    HeaderTable requestHeaders_;
    HeaderTable responseHeaders_;
    HTTPClientCallbacks callbacks_;

    Phase phase_ = Phase::kHead;
    Framing framing_ = Framing::kUntilEnd;
    // Body bytes still due of a Content-Length body.
    int64_t bodyLeft_ = 0;
    // Redirects followed since the caller's request.
    int32_t redirectCount_ = 0;
    // True while the client itself re-sends a redirected request.
    bool redirecting_ = false;
    // A followed redirect is connecting the transport elsewhere: that
    // connection is the client's own, not news for the caller.
    bool redirectConnecting_ = false;
    // Counts requests and resets, so that work after a callback can tell
    // that the callback started a new exchange.
    uint64_t exchange_ = 0;
    // Counts runs of the error path, for the same purpose.
    uint64_t failures_ = 0;
    // "Content-Length" was added by the client, not set by the caller.
    bool addedContentLength_ = false;
    // Of an incomplete head offered again with more bytes: how many bytes
    // are known to hold no blank line, and where their last line begins.
    // Spares the parser a rescan of the whole head at every offer.
    int32_t headScanned_ = 0;
    int32_t headLineStart_ = 0;
    // Certificate name of setServerWithCN, for reconnects to the same host.
    std::string certName_;
    // The body buffer's consumer calls bodyConsumed (setBodyBuffer).
    bool consumerWakes_ = false;
    // The transport found the body buffer too full and holds its input
    // until bodyConsumed wakes it.
    bool roomAwaited_ = false;
    // The part of the last request head that the transport did not take.
    // The peer's parser waits for exactly these bytes, so they precede any
    // other; they belong to the connection and go when it ends.
    std::string unsentHead_;

private:
    // What one step of the receive loop used, and whether the loop stops.
    struct Step {
        int used = 0;
        bool stop = false;
    };

    Step receiveHead(const char* data, int length, bool bufferMode);
    // True when the bytes of an incomplete head, offered again with more,
    // still leave the parser's answer at "more needed"; false when the
    // parser must read them (it then answers as for the head in one piece).
    bool headStillIncomplete(const char* data, int length);
    Step receiveBody(const char* data, int length);
    Step skipBody(const char* data, int length);
    // Sets the framing of the response whose head was just stored.
    int32_t frameResponse(bool bufferMode);
    // The buffer that collects a body in direct mode, made on first use;
    // null (after the error path ran) when it cannot be made.
    GrowBuffer* bodyCollector();
    // Adds bytes of a body that ends with the connection; past
    // HTTPChunkDecoder::kMaxBodyBytes the exchange fails with
    // http::kChunkBuffer.
    void collectBody(const char* data, int length);
    // At the end of the connection (`code`): true when it ended a collected
    // body, which is then delivered whole (the peer's close) or reported as
    // the code (anything else).
    bool endCollectedBody(int code);
    // The server's answer says it closes the connection ("close" among its
    // Connection options).
    bool serverSaidClose() const;
    // The server ends the connection after the response just parsed, or the
    // request asked it to: a redirect cannot follow on that connection.
    bool connectionEndsAfterResponse() const;
    // Follows the 3xx response just parsed when it should be: kFollowed (its
    // body is to be skipped), kReconnected (sent over a new connection),
    // kNotFollowed, or a negative code to report.
    int32_t followRedirect();
    // The response is complete after `used` of the `length` bytes at hand.
    Step finishResponse(int used, int length);
    // Drops bytes that arrive when no response is expected.
    Step dropStray(int length);
    void startResponse();
    kutil::ErrorHolder connectTransport(const std::string& host, int port,
                                        const std::string& certName);
    // Runs onData; false when the callback started another exchange or the
    // exchange failed meanwhile, so the caller must not go on with it.
    bool deliver(const char* data, int length);
    void notifySent();
    void notifyConnected();
    // The transport's receiveRoom: while a body arrives into the buffer of a
    // consumer that wakes the transport, what the buffer can take (0 when
    // too little for a useful offer); -1 (no limit) otherwise.
    int bodyRoom();
    // Wakes a transport held for room; the flag is cleared either way.
    void resumeTransport();

    // Guards the fields when the client has no transport.
    mutable std::recursive_mutex ownMutex_;
};

}  // namespace knet::aio
