#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "net/aio/monotonic_clock.h"
#include "net/gateway/http_client_context.h"
#include "net/gateway/http_client_context_manager.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service.h"
#include "util/container/msg_queue.h"

namespace knet::gateway {

struct HTTPResponseMessage;

// Requests put aside after a failed client set-up, all due in the same
// clock second.
struct WaitQueueSlot {
    int64_t dueSeconds = 0;
    std::list<QueuedRequest> requests;
};

// The gateway service that carries HTTP and HTTPS requests over a pool of
// kept-alive client contexts (at most kMaxClientContexts). A request that
// finds no free context waits, oldest first, until one comes back; one whose
// client cannot be set up is tried again a second later, up to
// kMaxSetupAttempts times; one whose send finds the connection gone is sent
// again on another context, up to kMaxResends times. Whatever response the
// client delivers reaches the handler with code 0, error statuses included;
// transport errors reach it with the client's code. A cancelled request is
// dropped: its handler is not called. A service that is released answers
// every request it still holds with error::kServiceNotRegistered.
//
// Base of the cloud services, which reuse its sending, waiting, cancelling
// and pooling.
//
// Threads: the gateway worker runs every Service operation and alone touches
// the waiting lists, the wait queue and the pool. The clients' callbacks run
// on their runner thread: they take the request out of their own context,
// complete it and run the response interceptors there, and hand the context
// back through queue_, whose not-empty signal wakes the worker. queue_ is
// the only structure both sides touch; it has its own lock.
class HTTPService : public Service, public std::enable_shared_from_this<HTTPService> {
public:
    static constexpr uint64_t kMaxClientContexts = 50;
    // Resends after the first send found the connection gone.
    static constexpr int kMaxResends = 4;
    // Set-up attempts of a client before the request fails with their code.
    static constexpr int kMaxSetupAttempts = 3;
    // Delay before a failed set-up is tried again.
    static constexpr int64_t kSetupRetrySeconds = 1;

    HTTPService();
    HTTPService(std::string domain, int32_t port);
    HTTPService(std::string domain, int32_t port, std::string sslCN);
    ~HTTPService() override;

    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore) override;
    int64_t nextTimeout() override;
    void process() override;
    void handleRequest(QueuedRequest& entry) override;
    using Service::cancel;
    void cancel(uint32_t requestId) override;
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;
    void reset() override;

    // For tests, before the service is registered (or on the worker): the
    // clock of the wait queue and of the idle times, and the maker of the
    // clients.
    void setClock(aio::MonotonicClock clock);
    void setClientFactory(HTTPClientContext::ClientFactory factory);

    // Worker thread only.
    const std::string& domain() const { return domain_; }
    int32_t port() const { return port_; }
    const std::string& sslCN() const { return sslCN_; }
    size_t waitingCount() const { return waitingRequests_.size(); }
    size_t delayedCount() const;
    const HTTPClientContextManager& clientContexts() const { return clientContexts_; }

protected:
    // Starts the request on a context. True when it was dealt with
    // (started, completed with an error, dropped or put aside), false when
    // no context is free.
    bool trySend(QueuedRequest& entry);
    // The client callbacks of one exchange (runner thread); `clientAddress`
    // only names the client in log lines.
    void onClientError(int code, const std::shared_ptr<HTTPClientContext>& context,
                       uint64_t exchange, const void* clientAddress);
    void onClientResponse(std::shared_ptr<HTTPResponse> response, std::shared_ptr<std::string> body,
                          const std::shared_ptr<HTTPClientContext>& context, uint64_t exchange,
                          const void* clientAddress);
    // Hands the context back to the worker (any thread).
    void postRecycle(const std::shared_ptr<HTTPClientContext>& context, bool closeConnection,
                     uint64_t exchange);
    int64_t nowSeconds() const;

    // Recycling messages for the worker; unbounded, locked by itself.
    kutil::container::MsgQueue queue_;
    std::string domain_;
    int32_t port_ = -1;
    std::string sslCN_;

    // Worker thread only.
    std::list<QueuedRequest> waitingRequests_;
    std::deque<WaitQueueSlot> waitQueue_;
    int64_t nowSeconds_ = 0;
    HTTPClientContextManager clientContexts_{kMaxClientContexts};

private:
    // Runs the messages waiting in queue_ (contexts handed back).
    void runQueue();
    void installCallbacks(const std::shared_ptr<HTTPClientContext>& context, uint64_t exchange);
    // A client could not be set up: put the request aside or fail it.
    void setupFailed(QueuedRequest& entry, const std::shared_ptr<HTTPClientContext>& context,
                     int32_t code);
    void recycleFinished(HTTPResponseMessage& message);

    aio::MonotonicClock clock_;
};

}  // namespace knet::gateway
