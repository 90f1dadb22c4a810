#include "net/gateway/device_config_service.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "net/aio/aio_error.h"
#include "net/aio/coap_client.h"
#include "net/aio/http_client.h"
#include "net/aio/monotonic_clock.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "GT";

const void* addressOf(const std::shared_ptr<DeviceGenericConfigRequest>& request) {
    return static_cast<const void*>(request.get());
}

bool isCancelled(const std::shared_ptr<DeviceGenericConfigRequest>& request) {
    return request && request->cancelled.load(std::memory_order_acquire);
}

}  // namespace

const aio::RunnerOptions DeviceConfigService::kRunnerOptions{"signal", 64};

std::shared_ptr<DeviceConfigService> DeviceConfigService::create() {
    return std::shared_ptr<DeviceConfigService>(new DeviceConfigService());
}

DeviceConfigService::DeviceConfigService() : inbox_(0, true) {}

DeviceConfigService::~DeviceConfigService() {
    passthrough_.reset();
    cloudCache_.reset();
    inbox_.clear();
    // Callers of the requests still held would otherwise wait for ever. The
    // callbacks of running requests find the service gone and stay silent.
    auto contexts = std::move(contexts_);
    for (auto& entry : contexts) {
        DeviceContext& context = *entry.second;
        auto pending = std::move(context.pending);
        auto running = std::move(context.running);
        for (PendingRequest& record : pending) {
            record.delegate.completeWithError(record.id, Error(error::kServiceNotRegistered));
        }
        for (const auto& record : running) {
            if (record->claimFinish() && !isCancelled(record->request)) {
                record->delegate.completeWithError(record->id, Error(error::kServiceNotRegistered));
            }
        }
    }
}

void DeviceConfigService::setPassthrough(
    const std::shared_ptr<DevicePassthroughProtocol>& protocol) {
    passthrough_ = protocol;
}

void DeviceConfigService::setCloudCache(const std::shared_ptr<DeviceCloudCacheProtocol>& protocol) {
    cloudCache_ = protocol;
}

void DeviceConfigService::setSemaphore(
    std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore) {
    inbox_.setNotEmptySemaphore(gatewaySemaphore);
    Service::setSemaphore(std::move(gatewaySemaphore));
}

int64_t DeviceConfigService::nextTimeout() {
    if (inbox_.size() > 0) return 0;
    if (deadlines_.empty()) return INT64_MAX;
    // The gateway sleeps in whole seconds: rounding up never wakes it before
    // the deadline, at most a second after it.
    const int64_t leftMs = deadlines_.begin()->first - aio::monotonicMs();
    return leftMs <= 0 ? 0 : (leftMs + 999) / 1000;
}

void DeviceConfigService::process() {
    // Only the worker pops, so a non-zero size means pop() has an element.
    while (inbox_.size() > 0) {
        auto message = inbox_.pop();
        if (auto callback = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) {
            callback->invoke();
        }
    }
    expireExchanges();
}

// ---- Admission and dispatch (gateway thread) ----

void DeviceConfigService::handleRequest(QueuedRequest& entry) {
    if (entry.request && entry.request->cancelled.load(std::memory_order_acquire)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "{DCS}send request drop cancalled request[addr:%p, id:%u]\n",
                          static_cast<const void*>(entry.request.get()), entry.id);
        return;
    }
    auto request = std::dynamic_pointer_cast<DeviceGenericConfigRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    const std::string key = request->targetKey();
    if (key.empty() || !request->isSendable()) {
        entry.delegate.completeWithError(entry.id, Error(error::kNotSendable));
        return;
    }
    PendingRequest record{entry.id, entry.tag, entry.delegate, std::move(request)};
    auto context = getContext(key, true);
    if (!context) {
        record.delegate.completeWithError(record.id, Error(error::kNoDeviceContext));
        return;
    }
    dispatch(context, std::move(record));
}

std::shared_ptr<DeviceContext> DeviceConfigService::getContext(const std::string& key,
                                                               bool create) {
    auto it = contexts_.find(key);
    if (it != contexts_.end()) return it->second;
    if (!create) return nullptr;
    auto context = std::make_shared<DeviceContext>(key);
    contexts_.emplace(key, context);
    return context;
}

void DeviceConfigService::dispatch(const std::shared_ptr<DeviceContext>& context,
                                   PendingRequest record) {
    if (!context->hasFreeSlot()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "{DCS}Enqueue request(%p) for key[%s]\n",
                          addressOf(record.request), context->key.c_str());
        context->insertPending(std::move(record));
        return;
    }
    auto running = std::make_shared<RunningRequest>();
    running->id = record.id;
    running->delegate = std::move(record.delegate);
    running->request = std::move(record.request);
    context->running.push_back(running);
    if (!start(context, running)) startWaiting(context);
}

bool DeviceConfigService::start(const std::shared_ptr<DeviceContext>& context,
                                const std::shared_ptr<RunningRequest>& record) {
    const auto& request = *record->request;
    switch (request.mode) {
    case DeviceGenericConfigRequest::kModePassthrough:
    case DeviceGenericConfigRequest::kModeCloudCache:
        return sendByProtocol(context, record);
    case DeviceGenericConfigRequest::kModeDevice:
        if (request.transport == DeviceGenericConfigRequest::kTransportHTTP) {
            return sendLocal(context, record);
        }
        if (request.transport == DeviceGenericConfigRequest::kTransportCoAP) {
            return sendCoAP(context, record);
        }
        break;
    default:
        break;
    }
    failAtOnce(context, record, error::kWrongRequest);
    return false;
}

void DeviceConfigService::failAtOnce(const std::shared_ptr<DeviceContext>& context,
                                     const std::shared_ptr<RunningRequest>& record, int32_t code) {
    context->removeRunning(record);
    if (record->claimFinish()) record->delegate.completeWithError(record->id, Error(code));
}

void DeviceConfigService::startWaiting(const std::shared_ptr<DeviceContext>& context) {
    // A loop rather than recursion: requests that fail at once free their
    // slot again, however many of them wait.
    PendingRequest next;
    while (context->hasFreeSlot() && context->popPending(next)) {
        if (isCancelled(next.request)) {
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "{DCS}send response drop cancalled request[addr:%p, id:%u]\n",
                              addressOf(next.request), next.id);
            continue;
        }
        auto running = std::make_shared<RunningRequest>();
        running->id = next.id;
        running->delegate = std::move(next.delegate);
        running->request = std::move(next.request);
        context->running.push_back(running);
        if (start(context, running)) return;
    }
}

// ---- The roads (gateway thread) ----

bool DeviceConfigService::sendByProtocol(const std::shared_ptr<DeviceContext>& context,
                                         const std::shared_ptr<RunningRequest>& record) {
    const bool cache = record->request->mode == DeviceGenericConfigRequest::kModeCloudCache;
    std::shared_ptr<DevicePassthroughProtocol> passthrough;
    std::shared_ptr<DeviceCloudCacheProtocol> cloudCache;
    if (cache) {
        cloudCache = cloudCache_.lock();
    } else {
        passthrough = passthrough_.lock();
    }
    if (!passthrough && !cloudCache) {
        failAtOnce(context, record, error::kWrongRequest);
        return false;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "{DCS}Send passthrough request(%p) for key[%s]\n",
                      addressOf(record->request), context->key.c_str());
    std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
    std::weak_ptr<DeviceContext> weakContext = context;
    std::weak_ptr<RunningRequest> weakRecord = record;
    RequestDelegate delegate([weakService, weakContext, weakRecord](
                                 uint32_t, Error error, std::shared_ptr<Response> response,
                                 std::shared_ptr<std::string> body) {
        auto record = weakRecord.lock();
        if (!record) {
            kutil::Log::print(kutil::Log::Warning, kTag, "cloudCache drop callback with nullptr\n");
            return;
        }
        auto service = weakService.lock();
        if (!service) return;
        service->onProtocolReply(weakContext.lock(), record, error, std::move(response),
                                 std::move(body));
    });
    // The protocol completes the delegate exactly once, at once when it
    // cannot make the call; its result says nothing more.
    if (cache) {
        (void)cloudCache->send(record->id, record->request, std::move(delegate));
    } else {
        (void)passthrough->send(record->id, record->request, std::move(delegate));
    }
    return true;
}

bool DeviceConfigService::sendLocal(const std::shared_ptr<DeviceContext>& context,
                                    const std::shared_ptr<RunningRequest>& record) {
    const DeviceGenericConfigRequest& request = *record->request;
    // The token goes into the path as it is: one that could leave its path
    // segment (a "/", "?", "#", "%" or a blank) or run on is never sent.
    if (!request.token.empty() && !isPathSafeToken(request.token)) {
        kutil::Log::print(kutil::Log::Error, kTag, "{DCS}request(%p) for key[%s] refused: token unfit for the path\n",
                          addressOf(record->request), context->key.c_str());
        failAtOnce(context, record, error::kNotSendable);
        return false;
    }
    auto client = aio::HTTPClient::create(aio::HTTPClient::kTransportTCP, kRunnerOptions);
    record->httpClient = client;
    if (!client) {
        failAtOnce(context, record, error::kWrongRequest);
        return false;
    }

    std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
    std::weak_ptr<DeviceContext> weakContext = context;
    std::weak_ptr<RunningRequest> weakRecord = record;
    aio::HTTPClientCallbacks callbacks;
    callbacks.onError = [weakService, weakContext, weakRecord](int code) {
        auto record = weakRecord.lock();
        if (!record) {
            kutil::Log::print(kutil::Log::Warning, kTag, "error drop callback with nullptr\n");
            return;
        }
        auto service = weakService.lock();
        if (service) service->onHTTPError(weakContext.lock(), record, code);
    };
    callbacks.onData = [weakService, weakContext, weakRecord](const char* data, int length) {
        auto record = weakRecord.lock();
        if (!record) {
            kutil::Log::print(kutil::Log::Warning, kTag, "readable drop callback with nullptr\n");
            return;
        }
        auto service = weakService.lock();
        if (service) service->onHTTPResponse(weakContext.lock(), record, data, length);
    };
    callbacks.onSent = [] {};
    callbacks.onConnected = [] {};
    // The callbacks go in before the connection starts, so no outcome of
    // the exchange can come before them.
    client->setCallbacks(callbacks, false);

    // The client's own time-out covers the connect, the read time-out a
    // device that falls silent; the whole exchange is bounded by the
    // deadline set once the request is sent. Both are set before the
    // connection starts.
    (void)client->setTimeout(request.timeoutMs);
    (void)client->setReadTimeout(request.timeoutMs);
    if (auto failed = client->setServer(request.deviceHost, request.port)) {
        failAtOnce(context, record, kutil::errorCode(failed));
        return false;
    }
    (void)client->clearHeaders();
    (void)client->setHeaders(request.headers);
    if (request.headers.find("User-Agent") == request.headers.end()) {
        (void)client->setHeader("User-Agent", kUserAgent);
    }
    (void)client->setHeader("Content-Type", "application/json; charset=UTF-8");
    (void)client->setHeader("Connection", "close");

    const std::string path =
        request.token.empty() ? std::string("/") : "/stok=" + request.token + "/ds";
    const std::string* body = request.body.get();
    const char* bytes = body && !body->empty() ? body->data() : nullptr;
    const int64_t length = bytes ? static_cast<int64_t>(body->size()) : 0;
    if (auto failed = client->sendRequest("POST", path, bytes, length)) {
        failAtOnce(context, record, kutil::errorCode(failed));
        return false;
    }
    // An answer that comes already is released from the inbox after this
    // returns, and the release drops the deadline.
    if (request.timeoutMs > 0) {
        const int64_t nowMs = aio::monotonicMs();
        const int64_t dueMs = nowMs + std::min(request.timeoutMs, INT64_MAX - nowMs);
        deadlines_.emplace(dueMs, Deadline{context, record});
    }
    return true;
}

bool DeviceConfigService::sendCoAP(const std::shared_ptr<DeviceContext>& context,
                                   const std::shared_ptr<RunningRequest>& record) {
    const DeviceGenericConfigRequest& request = *record->request;
    auto client = aio::CoAPClient::create();
    record->coapClient = client;
    if (!client) {
        failAtOnce(context, record, error::kWrongRequest);
        return false;
    }
    if (auto failed = client->init(request.deviceHost, request.port, kCoAPMtu)) {
        failAtOnce(context, record, kutil::errorCode(failed));
        return false;
    }
    client->setTimeout(static_cast<int32_t>(std::min<int64_t>(request.timeoutMs, INT32_MAX)));
    client->setCryptParam(request.coapCrypt);

    std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
    std::weak_ptr<DeviceContext> weakContext = context;
    std::weak_ptr<RunningRequest> weakRecord = record;
    client->setResponseCallback(
        [weakService, weakContext, weakRecord](int code, const char* data, int length, int) {
            auto record = weakRecord.lock();
            auto service = weakService.lock();
            if (record && service)
                service->onCoAPResponse(weakContext.lock(), record, code, data, length);
        });

    const std::string* body = request.body.get();
    const bool hasBody = body && !body->empty();
    const int sent = client->send(hasBody ? body->data() : nullptr,
                                  hasBody ? static_cast<int>(body->size()) : 0);
    if (sent < 0) {
        failAtOnce(context, record, sent);
        return false;
    }
    return true;
}

// ---- Completions (transport threads) ----

void DeviceConfigService::onHTTPResponse(const std::shared_ptr<DeviceContext>& context,
                                         const std::shared_ptr<RunningRequest>& record,
                                         const char* data, int length) {
    if (!record->claimFinish()) return;  // the exchange has already ended
    if (isCancelled(record->request)) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "{DCS}readable drop callback with cancelled request[addr:%p, id:%u]\n",
                          addressOf(record->request), record->id);
    } else {
        std::shared_ptr<HTTPResponse> response;
        if (const auto& client = record->httpClient) {
            // The low half is the status; the high half a sub-status.
            const auto status = static_cast<int32_t>(client->getStatusCode() & 0xFFFFFFFF);
            response = std::make_shared<HTTPResponse>(status, client->getResponse());
        }
        std::shared_ptr<std::string> body;
        if (data && length > 0) body = std::make_shared<std::string>(data, size_t(length));
        record->delegate.complete(record->id, Error(0), std::move(response), std::move(body));
    }
    releaseRequest(context, record);
}

void DeviceConfigService::onHTTPError(const std::shared_ptr<DeviceContext>& context,
                                      const std::shared_ptr<RunningRequest>& record, int code) {
    if (code == 0 || !record->claimFinish()) return;
    if (isCancelled(record->request)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "error drop callback with cancelled request[addr:%p, id:%u]\n",
                          addressOf(record->request), record->id);
    } else {
        record->delegate.completeWithError(record->id, Error(code));
    }
    releaseRequest(context, record);
}

void DeviceConfigService::onCoAPResponse(const std::shared_ptr<DeviceContext>& context,
                                         const std::shared_ptr<RunningRequest>& record, int code,
                                         const char* data, int length) {
    if (!record->claimFinish()) return;
    if (isCancelled(record->request)) {
        kutil::Log::print(
            kutil::Log::Warning, kTag,
            "(DCS)CoAP response drop callback with cancelled request[addr:%p, id:%u]\n",
            addressOf(record->request), record->id);
    } else {
        // The bytes belong to the client only during this call.
        std::shared_ptr<std::string> body;
        if (data && length > 0) body = std::make_shared<std::string>(data, size_t(length));
        record->delegate.complete(record->id, Error(code), nullptr, std::move(body));
    }
    releaseRequest(context, record);
}

void DeviceConfigService::onProtocolReply(const std::shared_ptr<DeviceContext>& context,
                                          const std::shared_ptr<RunningRequest>& record,
                                          Error error, std::shared_ptr<Response> response,
                                          std::shared_ptr<std::string> body) {
    if (!record->claimFinish()) return;
    if (isCancelled(record->request)) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "{DCS}passthrough drop callback with cancelled request[addr:%p, id:%u]\n",
                          addressOf(record->request), record->id);
    } else {
        record->delegate.complete(record->id, error, std::move(response), std::move(body));
    }
    releaseRequest(context, record);
}

// ---- Release (posted from any thread, run on the gateway thread) ----

void DeviceConfigService::releaseRequest(std::weak_ptr<DeviceContext> context,
                                         std::weak_ptr<RunningRequest> record) {
    auto message = kutil::container::CallbackMessage::create();
    std::weak_ptr<DeviceConfigService> weakService = weak_from_this();
    message->callback = [weakService, context, record](std::shared_ptr<kutil::container::Message>) {
        if (auto service = weakService.lock()) service->runRelease(context, record);
    };
    inbox_.push(std::move(message));
}

void DeviceConfigService::runRelease(const std::weak_ptr<DeviceContext>& weakContext,
                                     const std::weak_ptr<RunningRequest>& weakRecord) {
    auto context = weakContext.lock();
    auto record = weakRecord.lock();
    if (!context || !record) {
        kutil::Log::print(kutil::Log::Warning, kTag, "send response nullptr\n");
        return;
    }
    for (auto it = deadlines_.begin(); it != deadlines_.end();) {
        const auto held = it->second.record.lock();
        it = !held || held == record ? deadlines_.erase(it) : std::next(it);
    }
    context->removeRunning(record);
    startWaiting(context);
}

void DeviceConfigService::expireExchanges() {
    const int64_t nowMs = aio::monotonicMs();
    while (!deadlines_.empty() && deadlines_.begin()->first <= nowMs) {
        auto context = deadlines_.begin()->second.context.lock();
        auto record = deadlines_.begin()->second.record.lock();
        deadlines_.erase(deadlines_.begin());
        // An exchange that ended meanwhile has its release in the inbox.
        if (!context || !record || !record->claimFinish()) continue;
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "{DCS}request(%p) for key[%s] timed out\n",
                          addressOf(record->request), context->key.c_str());
        // Late bytes and the end of the connection find the record finished.
        if (record->httpClient) (void)record->httpClient->disconnect();
        if (!isCancelled(record->request)) {
            record->delegate.completeWithError(record->id, Error(aio::error::kTimeout));
        }
        context->removeRunning(record);
        startWaiting(context);
    }
}

// ---- Cancels (gateway thread) ----

void DeviceConfigService::cancel(uint32_t requestId) {
    for (auto& entry : contexts_) {
        if (entry.second->cancel(requestId)) {
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "{DCS}successfully cancel request with id[%u]\n", requestId);
            return;
        }
    }
    kutil::Log::print(kutil::Log::Error, kTag, "{DCS}fail to cancel request with id[%u]\n",
                      requestId);
}

void DeviceConfigService::cancel(std::shared_ptr<Request> request) {
    auto deviceRequest = std::dynamic_pointer_cast<DeviceGenericConfigRequest>(request);
    if (!deviceRequest) return;
    const std::string key = deviceRequest->targetKey();
    if (key.empty()) return;
    auto context = getContext(key, false);
    if (context && context->cancelWaiting(request)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "{DCS}successfully cancel request[%p]\n",
                          static_cast<const void*>(request.get()));
    }
}

}  // namespace knet::gateway
