#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/aio/monotonic_clock.h"
#include "net/gateway/http_client_context.h"

namespace knet::gateway {

// A pool of HTTP client contexts, each bound to one base URL and port, that
// hands out a context with a kept connection to the same server when there
// is one, and holds at most maxCount contexts in all.
//
// The key of a context is its scheme, host and port: scheme and host in
// lower case, "http://" for a base URL without a scheme, then ":" and the
// port in decimal ("https://10.0.0.5:443"). The scheme alone decides whether
// a client speaks TLS, for names and address literals alike.
//
// Threads: none of its own and no lock. Every operation runs on the thread
// that owns the pool (the gateway worker, for an HTTPService); the clients'
// runner threads never call into it.
class HTTPClientContextManager {
public:
    // An idle kept connection is offered again for this long after its last use.
    static constexpr int64_t kIdleReuseMs = 58000;
    // Read time-out of an idle kept connection: its transport closes it and
    // reports an error a little after it stops being offered.
    static constexpr int64_t kKeptConnectionTimeoutMs = 60000;

    explicit HTTPClientContextManager(uint64_t maxCount, aio::MonotonicClock clock = {});
    virtual ~HTTPClientContextManager();

    HTTPClientContextManager(const HTTPClientContextManager&) = delete;
    HTTPClientContextManager& operator=(const HTTPClientContextManager&) = delete;

    static std::string makeKey(const std::string& baseUrl, int32_t port);

    // A busy context for the base URL and port, or empty when none can be had
    // now. One that already has a client keeps its connection (the client's
    // per-exchange state is reset); one without needs createClient and the
    // server set by the caller.
    std::shared_ptr<HTTPClientContext> acquire(const std::string& baseUrl, int32_t port);
    // acquire could hand out a context now. Marks expired contexts as findIdle does.
    bool hasFree();
    // Takes a context back after an exchange: it stays idle with its
    // connection when that was asked for and not refused and the connection
    // still goes to the scheme, host and port of its key (a redirect may have
    // taken it to another origin), else it is discarded and its connection
    // closed. An empty pointer is ignored.
    void recycle(const std::shared_ptr<HTTPClientContext>& context, bool closeConnection);
    // Discards every idle context (after a network change); busy ones stay.
    void recycleAll();

    // Calls `visit` for every held context, key by key, until it returns true.
    void forEachContext(const std::function<bool(HTTPClientContext&)>& visit) const;

    uint64_t maxCount() const { return maxCount_; }
    uint64_t count() const { return count_; }
    size_t keyCount() const { return contexts_.size(); }
    size_t freeCount() const { return freeContexts_.size(); }

    // For tests: the clock of the idle times and the maker of new clients,
    // given to every context, held and later.
    void setClock(aio::MonotonicClock clock);
    void setClientFactory(HTTPClientContext::ClientFactory factory);

private:
    using ContextList = std::list<std::shared_ptr<HTTPClientContext>>;

    // The first idle context of the list that is not expired; expired ones
    // met on the way are marked busy so they are no longer offered.
    std::shared_ptr<HTTPClientContext> findIdle(ContextList& list);
    int64_t nowMs() const;
    std::shared_ptr<HTTPClientContext> newContext();

    uint64_t maxCount_;
    uint64_t count_ = 0;
    std::unordered_map<std::string, ContextList> contexts_;
    // Cleared contexts kept for reuse; not counted.
    std::deque<std::shared_ptr<HTTPClientContext>> freeContexts_;
    aio::MonotonicClock clock_;
    HTTPClientContext::ClientFactory factory_;
};

}  // namespace knet::gateway
