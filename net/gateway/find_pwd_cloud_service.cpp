#include "net/gateway/find_pwd_cloud_service.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/cloud_signing_settings.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/timespan_signature.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace knet::gateway {

FindPwdCloudService::FindPwdCloudService(std::string baseUrl, int32_t port)
    : HTTPService(std::move(baseUrl), port) {}

FindPwdCloudService::~FindPwdCloudService() = default;

void FindPwdCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<FindPwdCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    if (!prepareRequest(*request, currentTimeMs())) {
        kutil::Log::print(kutil::Log::Error, "GT", "(FPCS)request[addr:%p, id:%u] params not JSON\n",
                          static_cast<void*>(request.get()), entry.id);
        entry.delegate.completeWithError(entry.id, Error(error::kNotSendable));
        return;
    }
    kutil::Log::print(kutil::Log::Debug, "GT", "(FPCS)request[addr:%p, id:%u] %s body:%s\n",
                      static_cast<void*>(request.get()), entry.id,
                      utils::redactUrl(request->path).c_str(),
                      loggableBody(request->body.get()).c_str());
    HTTPService::handleRequest(entry);
}

bool FindPwdCloudService::prepareRequest(FindPwdCloudRequest& request, int64_t timespanMs) {
    request.callerForm.restore(request);
    if (!request.body || request.body->empty()) {
        nlohmann::ordered_json params = parseBoundedJson<nlohmann::ordered_json>(request.rpcParams);
        if (params.is_discarded()) return false;
        nlohmann::ordered_json call = nlohmann::ordered_json::object();
        call["method"] = request.rpcMethod;
        call["params"] = std::move(params);
        request.body = std::make_shared<std::string>(compactJson(call));
    }
    // A caller's path that ends in "/" (such as a new request's "/") is not
    // doubled before the API's own.
    if (!request.path.empty() && request.path.back() == '/') request.path.pop_back();
    const std::string timespan = std::to_string(timespanMs);
    request.path += std::string(kSecurityPath) + "?timespan=" + timespan + "&signature=" +
                    timespanSignature(timespan, cloudSigningSettings().findPwdSigningKey);
    request.method = "POST";
    if (request.headers.find("User-Agent") == request.headers.end()) {
        request.setHeader("User-Agent", "Quorvex_APP");
    }
    // What the API asks for, although the body is JSON.
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Connection", "keep-alive");
    request.callerForm.prepared(request);
    return true;
}

}  // namespace knet::gateway
