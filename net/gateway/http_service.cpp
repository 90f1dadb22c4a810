#include "net/gateway/http_service.h"

#include <climits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/http_error.h"
#include "net/aio/ssl_client.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response_message.h"
#include "util/log/log.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "GT";
constexpr char kConnection[] = "Connection";
constexpr char kKeepAlive[] = "keep-alive";
constexpr int32_t kMaxPort = 65535;

void* addressOf(const std::shared_ptr<Request>& request) { return request.get(); }

bool isCancelled(const std::shared_ptr<Request>& request) {
    return request && request->cancelled.load();
}

}  // namespace

HTTPService::HTTPService() : HTTPService(std::string(), -1, std::string()) {}

HTTPService::HTTPService(std::string domain, int32_t port)
    : HTTPService(std::move(domain), port, std::string()) {}

HTTPService::HTTPService(std::string domain, int32_t port, std::string sslCN)
    : queue_(0, true), domain_(std::move(domain)), port_(port), sslCN_(std::move(sslCN)) {}

HTTPService::~HTTPService() {
    // Callers may be waiting for these answers; none can come any more.
    std::vector<QueuedRequest> held;
    for (QueuedRequest& entry : waitingRequests_) held.push_back(std::move(entry));
    for (WaitQueueSlot& slot : waitQueue_) {
        for (QueuedRequest& entry : slot.requests) held.push_back(std::move(entry));
    }
    clientContexts_.forEachContext([&held](HTTPClientContext& context) {
        QueuedRequest taken;
        if (context.takeRequest(taken)) held.push_back(std::move(taken));
        return false;
    });
    size_t answered = 0;
    for (QueuedRequest& entry : held) {
        if (isCancelled(entry.request)) continue;
        entry.delegate.completeWithError(entry.id, Error(error::kServiceNotRegistered));
        ++answered;
    }
    if (answered > 0) {
        kutil::Log::print(kutil::Log::Warning, kTag, "{HS}released with %zu requests unanswered\n",
                          answered);
    }
}

void HTTPService::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore) {
    Service::setSemaphore(gatewaySemaphore);
    queue_.setNotEmptySemaphore(std::move(gatewaySemaphore));
}

int64_t HTTPService::nowSeconds() const {
    return (clock_ ? clock_() : aio::monotonicMs()) / 1000;
}

int64_t HTTPService::nextTimeout() {
    if (queue_.size() > 0) return 0;
    if (waitQueue_.empty()) return INT64_MAX;
    // Whole seconds of the same clock the slots are due by, so the worker
    // wakes in the second a slot falls due, never before it.
    return waitQueue_.front().dueSeconds - nowSeconds();
}

void HTTPService::runQueue() {
    // Only the worker pops, so a non-zero size means pop() has an element.
    while (queue_.size() > 0) {
        std::shared_ptr<kutil::container::Message> message = queue_.pop();
        if (auto callback = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) {
            callback->invoke();
        }
    }
}

void HTTPService::process() {
    runQueue();
    while (!waitingRequests_.empty()) {
        QueuedRequest entry = waitingRequests_.front();
        if (!trySend(entry)) break;
        waitingRequests_.pop_front();
        kutil::Log::print(kutil::Log::Debug, kTag, "{HS}dequeue request, current[%d].\n",
                          static_cast<int>(waitingRequests_.size()));
    }
    nowSeconds_ = nowSeconds();
    while (!waitQueue_.empty() && waitQueue_.front().dueSeconds <= nowSeconds_) {
        WaitQueueSlot slot = std::move(waitQueue_.front());
        waitQueue_.pop_front();
        for (QueuedRequest& entry : slot.requests) {
            kutil::Log::print(kutil::Log::Debug, kTag, "run some in wait queue %d\n",
                              static_cast<int>(entry.id));
            handleRequest(entry);
        }
    }
}

void HTTPService::handleRequest(QueuedRequest& entry) {
    if (trySend(entry)) return;
    waitingRequests_.push_back(entry);
    kutil::Log::print(kutil::Log::Debug, kTag, "{HS}enqueue request, total[%d]\n",
                      static_cast<int>(waitingRequests_.size()));
}

bool HTTPService::trySend(QueuedRequest& entry) {
    if (isCancelled(entry.request)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "{HS}send request drop cancelled request[addr:%p, id:%u]\n",
                          addressOf(entry.request), entry.id);
        return true;
    }
    auto request = std::dynamic_pointer_cast<HTTPRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return true;
    }
    const std::string& baseUrl = request->host.empty() ? domain_ : request->host;
    const int32_t port = request->port < 1 ? port_ : request->port;

    // A context handed back since the last pass (its answer may be what
    // made the caller send this request) is taken in first, so that its
    // kept connection can serve this request.
    runQueue();
    std::shared_ptr<HTTPClientContext> context = clientContexts_.acquire(baseUrl, port);
    if (!context) return false;
    for (int resends = 0;; ++resends) {
        const bool newClient = !context->client;
        if (newClient) context->createClient();
        const std::shared_ptr<aio::HTTPClient> client = context->client;
        const uint64_t exchange = context->exchange();
        if (!client) {
            // Only an allocation failure leaves a context without a client.
            setupFailed(entry, context, aio::http::kNoTransport);
            return true;
        }
        client->setReadTimeout(request->timeoutMs);
        // The request goes in before the callbacks: from then on they may
        // take it out.
        context->setRequest(entry);
        installCallbacks(context, exchange);
        if (newClient) {
            if (kutil::ErrorHolder e = client->setServerWithCN(baseUrl, port, sslCN_)) {
                QueuedRequest unused;
                // Nothing was started, so nothing can have taken it.
                context->takeRequest(exchange, unused);
                setupFailed(entry, context, kutil::errorCode(e));
                return true;
            }
        }

        // The request's headers replace the client's in one step.
        const auto connection = request->headers.find(kConnection);
        context->keepAlive = connection != request->headers.end() && connection->second == kKeepAlive;
        client->setHeaders(request->headers);
        const std::string* body = request->body.get();
        kutil::ErrorHolder sent = client->sendRequest(
            request->method, request->path, body && !body->empty() ? body->data() : nullptr,
            body ? static_cast<int64_t>(body->size()) : 0);
        if (!sent) {
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "{HS}request[addr:%p, id:%u, httpclient %p] sent success:%d, "
                              "using client[%p]\n",
                              addressOf(entry.request), entry.id, static_cast<void*>(client.get()), 0,
                              static_cast<void*>(client.get()));
            return true;
        }

        const int32_t code = kutil::errorCode(sent);
        QueuedRequest back;
        const bool stillOurs = context->takeRequest(exchange, back);
        postRecycle(context, true, exchange);
        // A callback that saw the connection fail has answered it already.
        if (!stillOurs) return true;
        if (resends >= kMaxResends || code != aio::error::kNoContext) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "{HS}request[addr:%p, id:%u, httpclient %p] sent error:%d\n",
                              addressOf(entry.request), entry.id, static_cast<void*>(client.get()),
                              static_cast<int>(code));
            entry.delegate.completeWithError(entry.id, Error(code));
            return true;
        }
        kutil::Log::print(kutil::Log::Error, kTag, "{HS}about to resend cause not connect\n");
        context = clientContexts_.acquire(baseUrl, port);
        if (!context) return false;
    }
}

void HTTPService::setupFailed(QueuedRequest& entry, const std::shared_ptr<HTTPClientContext>& context,
                              int32_t code) {
    const std::shared_ptr<aio::HTTPClient> client = context->client;
    clientContexts_.recycle(context, true);
    kutil::Log::print(kutil::Log::Error, kTag,
                      "{HS}request[addr:%p, id:%u, httpclient %p] init error:%d\n",
                      addressOf(entry.request), entry.id, static_cast<void*>(client.get()),
                      static_cast<int>(code));
    const int before = entry.request->attempts.fetch_add(1);
    if (before >= kMaxSetupAttempts) {
        entry.delegate.completeWithError(entry.id, Error(code));
        return;
    }
    const int64_t due = nowSeconds() + kSetupRetrySeconds;
    if (waitQueue_.empty() || waitQueue_.back().dueSeconds != due) {
        waitQueue_.push_back(WaitQueueSlot{due, {}});
    }
    waitQueue_.back().requests.push_back(entry);
    kutil::Log::print(kutil::Log::Debug, kTag, "wait queue insert %d, queue size %d, current list size %d\n",
                      static_cast<int>(entry.id), static_cast<int>(waitQueue_.size()),
                      static_cast<int>(waitQueue_.back().requests.size()));
}

void HTTPService::installCallbacks(const std::shared_ptr<HTTPClientContext>& context,
                                   uint64_t exchange) {
    std::weak_ptr<HTTPService> weakService = weak_from_this();
    std::weak_ptr<HTTPClientContext> weakContext = context;
    std::weak_ptr<aio::HTTPClient> weakClient = context->client;
    aio::HTTPClientCallbacks callbacks;
    // For log lines only: the client may be gone when they are written.
    const void* clientAddress = context->client.get();
    callbacks.onError = [weakService, weakContext, exchange, clientAddress](int code) {
        auto service = weakService.lock();
        auto context = weakContext.lock();
        if (service && context) service->onClientError(code, context, exchange, clientAddress);
    };
    callbacks.onData = [weakService, weakContext, weakClient, exchange, clientAddress](
                           const char* data, int length) {
        auto service = weakService.lock();
        auto context = weakContext.lock();
        if (!service || !context) return;
        std::shared_ptr<HTTPResponse> response;
        if (auto client = weakClient.lock()) {
            // The low half is the status; the high half a sub-status.
            const auto status = static_cast<int32_t>(client->getStatusCode() & 0xFFFFFFFF);
            response = std::make_shared<HTTPResponse>(status, client->getResponse());
            if (auto tls = std::dynamic_pointer_cast<aio::SSLClient>(client->transport())) {
                response->peerFingerprint = tls->peerFingerprint();
            }
        }
        std::shared_ptr<std::string> body;
        if (data && length > 0) body = std::make_shared<std::string>(data, static_cast<size_t>(length));
        service->onClientResponse(std::move(response), std::move(body), context, exchange,
                                  clientAddress);
    };
    callbacks.onSent = [] {};
    callbacks.onConnected = [] {};
    context->client->setCallbacks(callbacks, false);
}

void HTTPService::onClientError(int code, const std::shared_ptr<HTTPClientContext>& context,
                                uint64_t exchange, const void* clientAddress) {
    if (code == 0) return;
    QueuedRequest taken;
    const bool carried = context->takeRequest(exchange, taken);
    // As for a response: the context goes back before the handler runs.
    postRecycle(context, true, exchange);
    if (!carried) {
        kutil::Log::print(kutil::Log::Error, kTag, "{HS}connection error:%d, using client[%p]\n", code,
                          clientAddress);
        return;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "{HS}request[addr:%p, id:%u] error:%d, using client[%p]\n",
                      addressOf(taken.request), taken.id, code, clientAddress);
    if (isCancelled(taken.request)) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "{HS}error drop callback with request[addr:%p, id:%u]\n",
                          addressOf(taken.request), taken.id);
        return;
    }
    taken.delegate.completeWithError(taken.id, Error(code));
}

void HTTPService::onClientResponse(std::shared_ptr<HTTPResponse> response,
                                   std::shared_ptr<std::string> body,
                                   const std::shared_ptr<HTTPClientContext>& context,
                                   uint64_t exchange, const void* clientAddress) {
    QueuedRequest taken;
    const bool carried = context->takeRequest(exchange, taken);
    kutil::Log::print(kutil::Log::Debug, kTag, "{HS}request[addr:%p, id:%u] finish\n",
                      addressOf(taken.request), carried ? taken.id : context->requestId());
    const bool answer = response && carried && !isCancelled(taken.request);
    const bool closeConnection = !answer || response->getHeader(kConnection) != kKeepAlive;
    if (!answer) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "{HS}readable drop callback request[addr:%p, id:%u] client[%p]\n",
                          addressOf(taken.request), carried ? taken.id : context->requestId(),
                          clientAddress);
    }
    // The context goes back before the handler runs, so that a request the
    // handler (or its caller, woken by it) sends next finds the kept
    // connection. The worker cannot start a new exchange on the client while
    // this callback holds the client's lock.
    postRecycle(context, closeConnection, exchange);
    if (answer) taken.delegate.complete(taken.id, Error(0), response, body);
    // The request, response and body held here are this exchange's own.
    if (carried && response) runResponseInterceptors(taken.request, response, body);
}

void HTTPService::postRecycle(const std::shared_ptr<HTTPClientContext>& context, bool closeConnection,
                              uint64_t exchange) {
    auto message = std::make_shared<HTTPResponseMessage>();
    message->context = context;
    message->closeConnection = closeConnection;
    message->exchange = exchange;
    std::weak_ptr<HTTPService> weakService = weak_from_this();
    message->callback = [weakService](std::shared_ptr<kutil::container::Message> self) {
        if (auto service = weakService.lock()) {
            service->recycleFinished(static_cast<HTTPResponseMessage&>(*self));
        }
    };
    queue_.push(std::move(message));
}

void HTTPService::recycleFinished(HTTPResponseMessage& message) {
    // A context handed out again since this message was posted belongs to
    // its new exchange now.
    if (!message.context || message.context->exchange() != message.exchange) return;
    clientContexts_.recycle(message.context, message.closeConnection);
}

void HTTPService::cancel(uint32_t requestId) {
    bool marked = false;
    clientContexts_.forEachContext([&](HTTPClientContext& context) {
        if (context.requestId() != requestId) return false;
        // A context keeps the id of a request it gave up (a resend moved
        // it to another context, or it finished): the search goes on.
        auto request = context.request();
        if (!request) return false;
        request->markCancelled();
        marked = true;
        return true;
    });
    if (marked) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "{HS}successfully mark cancalled with sending request[id:%u]\n", requestId);
        return;
    }
    for (auto it = waitingRequests_.begin(); it != waitingRequests_.end(); ++it) {
        if (it->id != requestId) continue;
        kutil::Log::print(kutil::Log::Debug, kTag, "{HS}successfully cancel request[addr:%p, id:%u]\n",
                          addressOf(it->request), requestId);
        if (it->request) it->request->markCancelled();
        waitingRequests_.erase(it);
        return;
    }
    kutil::Log::print(kutil::Log::Warning, kTag, "{HS}fail to cancel request[id:%u]\n", requestId);
}

void HTTPService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    if (!config || typeid(*config) != typeid(AlterDomainMessage)) return;
    const auto& message = static_cast<const AlterDomainMessage&>(*config);
    if (!message.domain.empty()) domain_ = message.domain;
    if (message.port >= 0 && message.port <= kMaxPort) port_ = message.port;
    sslCN_ = message.sslCN;
    kutil::Log::print(kutil::Log::Debug, kTag, "{HS}alter domain to [%s:%d], new sslCN:[%s]\n",
                      domain_.c_str(), static_cast<int>(port_), sslCN_.c_str());
}

void HTTPService::reset() { clientContexts_.recycleAll(); }

void HTTPService::setClock(aio::MonotonicClock clock) {
    clock_ = clock;
    clientContexts_.setClock(std::move(clock));
}

void HTTPService::setClientFactory(HTTPClientContext::ClientFactory factory) {
    clientContexts_.setClientFactory(std::move(factory));
}

size_t HTTPService::delayedCount() const {
    size_t n = 0;
    for (const WaitQueueSlot& slot : waitQueue_) n += slot.requests.size();
    return n;
}

}  // namespace knet::gateway
