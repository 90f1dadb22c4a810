#include "net/gateway/biz_cloud_service.h"

#include <typeinfo>
#include <utility>

#include "net/gateway/append_query_pair.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "GT";

// APIs that take the account token.
constexpr const char* kAccountTokenApis[] = {"relayLocation", "ipcservice", "getBizToken",
                                             "getTemporaryToken"};
constexpr const char kRelayServerKeyApi[] = "getRelayServerKey";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

const char* serviceWord(int32_t serviceType) {
    switch (serviceType) {
        case 1: return "ovcs";
        case 2: return "oplx";
        default: return "biz";
    }
}

const char* versionWord(int32_t version) {
    switch (version) {
        case 1: return "v1";
        case 2: return "v2";
        case 3: return "v3";
        default: return "v0";
    }
}

}  // namespace

BizCloudService::BizCloudService(std::string baseUrl, int32_t port)
    : HTTPService(std::move(baseUrl), port) {}

BizCloudService::~BizCloudService() = default;

std::string BizCloudService::buildPath(const BizCloudRequest& request) {
    return std::string("/") + serviceWord(request.serviceType) + "/" + request.module + "/" +
           versionWord(request.version) + "/" + request.api;
}

void BizCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<BizCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    prepareRequest(*request);
    kutil::Log::print(kutil::Log::Debug, kTag, "(BizCS)request[addr:%p, id:%u] %s body:%s\n",
                      static_cast<void*>(request.get()), entry.id,
                      utils::redactUrl(request->path).c_str(),
                      loggableBody(request->body.get()).c_str());
    HTTPService::handleRequest(entry);
}

void BizCloudService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    HTTPService::handleConfig(config);
    if (!config) return;
    const std::type_info& type = typeid(*config);
    if (type == typeid(BasicCloudTokenMsg)) {
        token_ = static_cast<const BasicCloudTokenMsg&>(*config).token;
    } else if (type == typeid(BizTokenMsg)) {
        bizToken_ = static_cast<const BizTokenMsg&>(*config).token;
    } else if (type == typeid(BasicCloudClientInfoMsg)) {
        rebuildClientInfo(static_cast<const BasicCloudClientInfoMsg&>(*config));
    }
}

void BizCloudService::rebuildClientInfo(const BasicCloudClientInfoMsg& message) {
    const std::pair<const char*, const std::string*> pairs[] = {
        {"appType", &message.appType}, {"termID", &message.termId},   {"ospf", &message.ospf},
        {"appVer", &message.appVer},   {"netType", &message.netType}, {"model", &message.model},
    };
    clientInfoQuery_.clear();
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (appendQueryPair(first, key, *value, clientInfoQuery_)) first = false;
    }
}

std::string BizCloudService::tokenQuery(const BizCloudRequest& request) const {
    using kutil::string::urlEncode;
    const std::string& path = request.path;
    const std::string shared =
        request.shareId.empty() ? std::string() : "shareId=" + urlEncode(request.shareId);
    if (!token_.empty()) {
        for (const char* api : kAccountTokenApis) {
            if (!contains(path, api)) continue;
            return shared.empty() ? "token=" + urlEncode(token_)
                                  : shared + "&sharerToken=" + urlEncode(token_);
        }
        if (contains(path, kRelayServerKeyApi)) {
            if (request.trustee) return "trusteeAppToken=" + urlEncode(token_);
            return shared.empty() ? "token=" + urlEncode(token_)
                                  : shared + "&sharerToken=" + urlEncode(token_);
        }
    }
    if (bizToken_.empty()) return std::string();
    if (request.trustee) return "trusteeBizToken=" + urlEncode(bizToken_);
    if (!shared.empty()) return shared + "&sharerBizToken=" + urlEncode(bizToken_);
    return "bizToken=" + urlEncode(bizToken_);
}

void BizCloudService::prepareRequest(BizCloudRequest& request) {
    request.callerForm.restore(request);
    if (request.path.empty()) request.path = buildPath(request);
    const std::string tokens = tokenQuery(request);
    if (!tokens.empty()) appendToQuery(request.path, tokens);
    if (!clientInfoQuery_.empty() && !contains(request.path, clientInfoQuery_.c_str())) {
        appendToQuery(request.path, clientInfoQuery_);
    }
    request.method = "POST";
    request.setDefaultHeaders();
    request.callerForm.prepared(request);
}

}  // namespace knet::gateway
