#include "net/gateway/basic_cloud_service.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <typeinfo>
#include <utility>

#include "net/gateway/append_query_pair.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_device_cache.h"
#include "net/gateway/basic_cloud_passthrough.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "net/utils/digest_hex.h"
#include "net/utils/log_redaction.h"
#include "util/container/callback_message.h"
#include "util/crypto/digest.h"
#include "util/log/log.h"
#include "util/string/base64.h"
#include "util/string/url_coding.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "GT";
constexpr char kExtraInfoHeader[] = "X-ExtraInfo";
constexpr char kAuthorizationHeader[] = "X-Authorization";

template <typename Context>
std::shared_ptr<Context> acquireFrom(std::list<std::shared_ptr<Context>>& pool) {
    for (const std::shared_ptr<Context>& context : pool) {
        if (!context->inUse) {
            context->inUse = true;
            return context;
        }
    }
    auto context = std::make_shared<Context>();
    context->inUse = true;
    pool.push_back(context);
    return context;
}

template <typename Context>
void resetContext(Context& context) {
    context.inUse = false;
    context.id = 0;
    context.service.reset();
    context.request.reset();
    context.delegate = RequestDelegate();
    context.kind = 0;
}

// Answers the device request of a context once: the delegate is taken out,
// so neither a second completion nor the service's release can call it again.
template <typename Context>
void answer(Context& context, uint32_t id, const BasicCloudReply& reply,
            std::shared_ptr<Response> response) {
    RequestDelegate delegate = std::move(context.delegate);
    context.delegate.handler = nullptr;
    delegate.complete(id, reply.error, std::move(response), reply.body);
}

// Device calls whose cloud answer can no longer come.
template <typename Context>
size_t answerOrphans(std::list<std::shared_ptr<Context>>& pool) {
    size_t answered = 0;
    for (const std::shared_ptr<Context>& context : pool) {
        if (!context->inUse || !context->delegate.handler) continue;
        RequestDelegate delegate = std::move(context->delegate);
        context->delegate.handler = nullptr;
        delegate.completeWithError(context->id, Error(error::kPassthroughServiceGone));
        ++answered;
    }
    return answered;
}

}  // namespace

std::shared_ptr<BasicCloudService> BasicCloudService::create(const std::string& baseUrl,
                                                             int32_t port) {
    std::shared_ptr<BasicCloudService> service(new BasicCloudService(baseUrl, port));
    service->passthrough_ = std::make_shared<BasicCloudPassthrough>(service);
    service->deviceCache_ = std::make_shared<BasicCloudDeviceCache>(service);
    return service;
}

BasicCloudService::BasicCloudService(std::string baseUrl, int32_t port)
    : HTTPService(std::move(baseUrl), port) {}

BasicCloudService::~BasicCloudService() {
    const size_t orphans = answerOrphans(passthroughContexts_) + answerOrphans(cacheContexts_);
    if (orphans > 0) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "(BCS)released with %zu device calls unanswered\n", orphans);
    }
    passthroughContexts_.clear();
    cacheContexts_.clear();
    passthrough_.reset();
    deviceCache_.reset();
}

std::shared_ptr<DevicePassthroughProtocol> BasicCloudService::getPassthrough() const {
    return passthrough_;
}

std::shared_ptr<DeviceCloudCacheProtocol> BasicCloudService::getDeviceCache() const {
    return deviceCache_;
}

void BasicCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<BasicCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    prepareRequest(*request);
    kutil::Log::print(kutil::Log::Debug, kTag, "(BCS)request[addr:%p, id:%u] %s body:%s\n",
                      static_cast<void*>(request.get()), entry.id,
                      utils::redactUrl(request->path).c_str(),
                      loggableBody(request->body.get()).c_str());
    HTTPService::handleRequest(entry);
}

void BasicCloudService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    HTTPService::handleConfig(config);
    if (!config) return;
    if (typeid(*config) == typeid(BasicCloudTokenMsg)) {
        token_ = static_cast<const BasicCloudTokenMsg&>(*config).token;
    } else if (typeid(*config) == typeid(BasicCloudClientInfoMsg)) {
        rebuildClientInfo(static_cast<const BasicCloudClientInfoMsg&>(*config));
    }
}

void BasicCloudService::rebuildClientInfo(const BasicCloudClientInfoMsg& message) {
    const std::pair<const char*, const std::string*> pairs[] = {
        {"appType", &message.appType}, {"ospf", &message.ospf},       {"appVer", &message.appVer},
        {"netType", &message.netType}, {"locale", &message.locale}, {"model", &message.model},
    };
    clientInfoQuery_.clear();
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (appendQueryPair(first, key, *value, clientInfoQuery_)) first = false;
    }
    termId_ = message.termId;
}

void BasicCloudService::prepareRequest(BasicCloudRequest& request) {
    request.callerForm.restore(request);
    std::string& path = request.path;
    if (path.empty()) path = "/";

    using kutil::string::urlEncode;
    if (!request.shareId.empty()) {
        if (!token_.empty()) {
            appendToQuery(path,
                          "shareId=" + urlEncode(request.shareId) + "&sharerToken=" + urlEncode(token_));
        }
    } else if (!token_.empty() && request.skipTokenQuery == 0) {
        appendToQuery(path, "token=" + urlEncode(token_));
    }

    std::string extraInfo;
    if (!token_.empty()) extraInfo = "Account-Token=" + token_ + ",";
    extraInfo += "Term-Id=" + termId_;
    request.setHeader(kExtraInfoHeader, extraInfo);

    if (!clientInfoQuery_.empty() && path.find(clientInfoQuery_) == std::string::npos) {
        appendToQuery(path, clientInfoQuery_);
    }

    request.method = "POST";
    request.setDefaultHeaders();
    request.setHeader(kAuthorizationHeader,
                      buildAuthorization(path, extraInfo, request.body.get()));
    request.callerForm.prepared(request);
}

uint32_t BasicCloudService::makeNonce() {
    uint16_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) break;
        // Interrupted or cut short: ask again; the pool never runs dry.
        if (got < 0 && errno != EINTR) break;
    }
    return value % (kMaxNonce + 1);
}

std::string BasicCloudService::canonicalText(const std::string& path, const std::string& extraInfo,
                                             const std::string* body, int64_t timestamp,
                                             uint32_t nonce) {
    const std::string empty;
    uint8_t md5[16];
    kutil::crypto::md5(body ? *body : empty, md5);
    std::string contentDigest;
    kutil::string::base64Encode(md5, sizeof md5, &contentDigest);

    std::string text = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    text += '\n';
    text += extraInfo;
    text += '\n';
    text += contentDigest;
    text += '\n';
    text += std::to_string(timestamp);
    text += '\n';
    text += std::to_string(nonce);
    return text;
}

std::string BasicCloudService::buildAuthorization(const std::string& path,
                                                  const std::string& extraInfo,
                                                  const std::string* body, int64_t timestamp,
                                                  uint32_t nonce,
                                                  const CloudSigningSettings& settings) {
    const std::string text = canonicalText(path, extraInfo, body, timestamp, nonce);
    const std::string signature =
        utils::hmacSha1Hex(settings.signingSecret, text.data(), static_cast<int>(text.size()));
    return "Timestamp=" + std::to_string(timestamp) + ",Nonce=" + std::to_string(nonce) +
           ",AccessKey=" + settings.accessKeyId + ",Signature=" + signature;
}

std::string BasicCloudService::buildAuthorization(const std::string& path,
                                                  const std::string& extraInfo,
                                                  const std::string* body) {
    using namespace std::chrono;
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return buildAuthorization(path, extraInfo, body, now, makeNonce(), cloudSigningSettings());
}

// ---- The protocols' calls ----

std::shared_ptr<BasicCloudPassthroughContext> BasicCloudService::acquirePassthroughContext() {
    return acquireFrom(passthroughContexts_);
}

std::shared_ptr<BasicCloudCacheContext> BasicCloudService::acquireCacheContext() {
    return acquireFrom(cacheContexts_);
}

template <typename Context, typename OnReply>
void BasicCloudService::startCall(std::shared_ptr<Context> context, uint32_t id,
                                  const Request* original,
                                  std::shared_ptr<BasicCloudRequest> cloudRequest, int32_t kind,
                                  RequestDelegate delegate, OnReply onReply) {
    context->id = id;
    context->service = std::static_pointer_cast<BasicCloudService>(shared_from_this());
    context->request = cloudRequest;
    context->delegate = std::move(delegate);
    context->kind = kind;

    QueuedRequest queued;
    queued.id = id;
    queued.request = cloudRequest;
    queued.delegate = RequestDelegate([context, onReply](uint32_t replyId, Error error,
                                                         std::shared_ptr<Response> response,
                                                         std::shared_ptr<std::string> body) {
        // A service that is gone has answered its device calls already.
        if (std::shared_ptr<BasicCloudService> service = context->service.lock()) {
            ((*service).*onReply)(context, replyId, error, std::move(response), std::move(body));
        }
    });
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "(BCS)send passthrough request[%p, original:%p, id:%u]\n",
                      static_cast<void*>(cloudRequest.get()), static_cast<const void*>(original),
                      id);
    handleRequest(queued);
}

void BasicCloudService::startPassthroughCall(uint32_t id, const Request* original,
                                             std::shared_ptr<BasicCloudRequest> cloudRequest,
                                             int32_t kind, RequestDelegate delegate) {
    startCall(acquirePassthroughContext(), id, original, std::move(cloudRequest), kind,
              std::move(delegate), &BasicCloudService::onPassthroughReply);
}

void BasicCloudService::startCacheCall(uint32_t id, const Request* original,
                                       std::shared_ptr<BasicCloudRequest> cloudRequest,
                                       int32_t operation, RequestDelegate delegate) {
    startCall(acquireCacheContext(), id, original, std::move(cloudRequest), operation,
              std::move(delegate), &BasicCloudService::onCacheReply);
}

void BasicCloudService::onPassthroughReply(
    const std::shared_ptr<BasicCloudPassthroughContext>& context, uint32_t id, Error error,
    std::shared_ptr<Response> response, std::shared_ptr<std::string> body) {
    const BasicCloudReply reply = BasicCloudPassthrough::readReply(context->kind, error, body);
    if (reply.error.code != 0) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "(BCS)passthrough reply[id:%u] error:%d, body:%s\n", id,
                          static_cast<int>(reply.error.code), loggableBody(body.get()).c_str());
    }
    answer(*context, id, reply, std::move(response));
    postPassthroughContextRelease(context);
}

void BasicCloudService::onCacheReply(const std::shared_ptr<BasicCloudCacheContext>& context,
                                     uint32_t id, Error error, std::shared_ptr<Response> response,
                                     std::shared_ptr<std::string> body) {
    const BasicCloudReply reply = BasicCloudDeviceCache::readReply(context->kind, error, body);
    if (reply.error.code != 0) {
        kutil::Log::print(kutil::Log::Warning, kTag, "(BCS)cache reply[id:%u] error:%d, body:%s\n",
                          id, static_cast<int>(reply.error.code), loggableBody(body.get()).c_str());
    }
    answer(*context, id, reply, std::move(response));
    postCacheContextRelease(context);
}

template <typename Context>
void BasicCloudService::postRelease(std::shared_ptr<Context> context) {
    auto message = kutil::container::CallbackMessage::create();
    std::weak_ptr<HTTPService> weakService = weak_from_this();
    message->callback = [weakService, context](std::shared_ptr<kutil::container::Message>) {
        if (weakService.lock()) resetContext(*context);
    };
    queue_.push(std::move(message));
}

void BasicCloudService::postPassthroughContextRelease(
    std::shared_ptr<BasicCloudPassthroughContext> context) {
    postRelease(std::move(context));
}

void BasicCloudService::postCacheContextRelease(std::shared_ptr<BasicCloudCacheContext> context) {
    postRelease(std::move(context));
}

}  // namespace knet::gateway
