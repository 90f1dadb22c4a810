#include "net/gateway/smb_cloud_service.h"

#include <typeinfo>
#include <utility>

#include "net/gateway/gateway_error.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "net/utils/log_redaction.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "GT";
constexpr const char* kHttpsScheme = "https://";

}  // namespace

SMBCloudService::SMBCloudService(std::string baseUrl, int32_t port, std::string sslCN)
    : HTTPService(std::move(baseUrl), port, std::move(sslCN)) {}

SMBCloudService::~SMBCloudService() = default;

std::shared_ptr<SMBCloudService> SMBCloudService::create(std::string baseUrl, int32_t port) {
    return create(std::move(baseUrl), port, std::string());
}

std::shared_ptr<SMBCloudService> SMBCloudService::create(std::string baseUrl, int32_t port,
                                                         std::string sslCN) {
    return finish(std::shared_ptr<SMBCloudService>(
        new SMBCloudService(std::move(baseUrl), port, std::move(sslCN))));
}

std::shared_ptr<SMBCloudService> SMBCloudService::finish(std::shared_ptr<SMBCloudService> service) {
    service->self_ = service;
    service->passthrough_ = std::make_shared<SMBCloudPassthrough>(service);
    return service;
}

void SMBCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<SMBCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    if (!token_.empty()) request->setHeader("Cookie", token_);
    request->method = "POST";
    if (request->headers.find("User-Agent") == request->headers.end()) {
        request->setHeader("User-Agent", kUserAgent);
    }
    request->setHeader("Content-Type", "application/json; charset=UTF-8");
    request->setHeader("Connection", "keep-alive");
    const std::string scheme = domain_.find(kHttpsScheme) == std::string::npos ? kHttpsScheme : "";
    request->setHeader("Referer", scheme + domain_ + ":" + std::to_string(port_));
    HTTPService::handleRequest(entry);
}

void SMBCloudService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    const std::string oldDomain = domain_;
    const int32_t oldPort = port_;
    HTTPService::handleConfig(config);
    // The cookie is the session of the server that set it. A new server
    // (the one the next login goes to) must not be handed it; that login
    // brings the new server's own.
    if (domain_ != oldDomain || port_ != oldPort) {
        token_.clear();
        // Requests still waiting for a context or a set-up retry were given
        // that cookie and now go to the new server.
        auto forget = [](QueuedRequest& entry) {
            auto request = std::dynamic_pointer_cast<HTTPRequest>(entry.request);
            if (request && request->host.empty()) request->headers.erase("Cookie");
        };
        for (QueuedRequest& entry : waitingRequests_) forget(entry);
        for (WaitQueueSlot& slot : waitQueue_) {
            for (QueuedRequest& entry : slot.requests) forget(entry);
        }
    }
    if (auto message = std::dynamic_pointer_cast<SMBCloudTokenMsg>(config)) {
        token_ = message->token;
    }
}

std::shared_ptr<SMBCloudPassthroughContext> SMBCloudService::acquireContext() {
    for (const auto& context : contexts_) {
        if (!context->inUse) {
            context->inUse = true;
            return context;
        }
    }
    auto context = std::make_shared<SMBCloudPassthroughContext>();
    context->inUse = true;
    contexts_.push_back(context);
    return context;
}

void SMBCloudService::releaseContext(const std::shared_ptr<SMBCloudPassthroughContext>& context) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [context](std::shared_ptr<kutil::container::Message>) {
        // Cleared on the worker, and only while the service lives: a pool
        // that is gone has nothing to give the context back to.
        if (context->service.lock()) context->clear();
    };
    queue_.push(std::move(message));
}

void SMBCloudService::sendPassthrough(uint32_t id, const Request* deviceRequest,
                                      std::shared_ptr<SMBCloudRequest> cloudRequest,
                                      RequestDelegate delegate) {
    auto context = acquireContext();
    context->service = self_;
    context->delegate = std::move(delegate);
    context->request = cloudRequest;
    QueuedRequest entry{
        id, 0, cloudRequest,
        RequestDelegate([context](uint32_t replyId, Error error, std::shared_ptr<Response> response,
                                  std::shared_ptr<std::string> body) {
            onPassthroughReply(context, replyId, error, std::move(response), std::move(body));
        })};
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "SMBCS(%p): send passthrough request[%p, original:%p, id:%u]\n",
                      static_cast<const void*>(this), static_cast<const void*>(deviceRequest),
                      static_cast<const void*>(cloudRequest.get()), id);
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "SMBCS(%p): %s %s\n",
                          static_cast<const void*>(this), cloudRequest->path.c_str(),
                          utils::redactBody(*cloudRequest->body).c_str());
    }
    handleRequest(entry);
}

void SMBCloudService::onPassthroughReply(const std::shared_ptr<SMBCloudPassthroughContext>& context,
                                         uint32_t id, Error error,
                                         std::shared_ptr<Response> response,
                                         std::shared_ptr<std::string> body) {
    auto service = context->service.lock();
    if (!service) {
        // The service went with the call in flight; its device request is
        // still answered, so that nobody waits for it.
        context->delegate.completeWithError(id, Error(error::kServiceNotRegistered));
        return;
    }
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "SMBCS(%p): reply of id %u, error %d: %s\n",
                          static_cast<const void*>(service.get()), id, static_cast<int>(error.code),
                          body ? utils::redactBody(*body).c_str() : "(no body)");
    }
    const Error result = SMBCloudPassthrough::unwrapReply(error, body);
    context->delegate.complete(id, result, std::move(response), std::move(body));
    service->releaseContext(context);
}

}  // namespace knet::gateway
