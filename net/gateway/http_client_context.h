#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/http_client.h"
#include "net/aio/monotonic_clock.h"
#include "net/aio/runner_options.h"
#include "net/gateway/queued_request.h"

namespace knet::gateway {

// One entry of an HTTPClientContextManager: an HTTP client bound to one base
// URL and port, and the request in flight on it.
//
// Threads: the owner of the pool (the gateway worker, for an HTTPService)
// alone reads and writes the public fields and calls createClient, reset and
// clear. The request in flight is shared with the client's runner thread,
// whose callbacks take it out to complete it: mutex_ guards it and the
// exchange number, and is never held while a client operation or a handler
// runs. A request is taken out at most once, so it is completed at most once
// however its exchange ends.
class HTTPClientContext : public std::enable_shared_from_this<HTTPClientContext> {
public:
    // Makes the client of a context: (transport type, runner options).
    using ClientFactory =
        std::function<std::shared_ptr<aio::HTTPClient>(int32_t, const aio::RunnerOptions&)>;

    // The runner group every client of the pool is placed on.
    static const aio::RunnerOptions kRunnerOptions;

    // `clock` gives lastUsedMs (monotonicMs when empty); `factory` makes the
    // clients (HTTPClient::create when empty).
    explicit HTTPClientContext(aio::MonotonicClock clock = {}, ClientFactory factory = {});
    virtual ~HTTPClientContext();

    HTTPClientContext(const HTTPClientContext&) = delete;
    HTTPClientContext& operator=(const HTTPClientContext&) = delete;

    // True when `baseUrl` names the https scheme (in any letter case): such
    // a base URL is only ever reached over TLS, whatever its host looks like.
    static bool isSecureUrl(const std::string& baseUrl);

    // The client's connection goes to the scheme, host and port the context
    // is bound to. False without a client, and once the client followed a
    // redirect to another origin: that connection must not serve the next
    // request to this base URL, which would carry its credentials there.
    bool connectedAsBound() const;

    // Drops the client and makes a new one: SSL for an https base URL, TCP
    // otherwise. The server is left for the caller to set.
    std::shared_ptr<aio::HTTPClient> createClient();
    // Empties the request in flight (its id and tag stay) and stamps
    // lastUsedMs.
    void reset();
    // Drops the client, forgets base URL, port and keep-alive, then reset.
    // busy stays as it is.
    void clear();

    // Handed out (or taken out of use because its kept connection expired).
    bool busy = true;
    // The request in flight asked for a kept connection.
    bool keepAlive = false;
    std::string baseUrl;
    int32_t port = -1;
    // Clock milliseconds of the last reset.
    int64_t lastUsedMs = 0;
    std::shared_ptr<aio::HTTPClient> client;

    // ---- The request in flight, shared with the runner thread ----

    // Starts a new use of the context and returns its number; the callbacks
    // and messages of an earlier use carry an older number.
    uint64_t beginExchange();
    uint64_t exchange() const;
    // Stores a copy of the request for the current exchange.
    void setRequest(const QueuedRequest& entry);
    // Takes the request out when the current exchange is `exchangeNumber`
    // and the request is still there; false otherwise. The id and tag stay.
    bool takeRequest(uint64_t exchangeNumber, QueuedRequest& out);
    // Takes the request out, whatever the exchange.
    bool takeRequest(QueuedRequest& out);
    // Id of the request in flight, or of the last one (0 before the first).
    uint32_t requestId() const;
    // The request in flight; empty when there is none.
    std::shared_ptr<Request> request() const;

    // For the pool that owns the context.
    void setClock(aio::MonotonicClock clock);
    void setClientFactory(ClientFactory factory);

private:
    int64_t nowMs() const;
    // Moves the request out of request_ (mutex_ held).
    void takeLocked(QueuedRequest& out);

    aio::MonotonicClock clock_;
    ClientFactory factory_;

    // Guards request_, held_ and exchange_.
    mutable std::mutex mutex_;
    QueuedRequest request_;
    // request_ carries a request that nobody has taken out yet.
    bool held_ = false;
    uint64_t exchange_ = 0;
};

}  // namespace knet::gateway
