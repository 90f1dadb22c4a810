#include "net/gateway/shopping_cloud_service.h"

#include <typeinfo>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/gateway/append_query_pair.h"
#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/cloud_signing_settings.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/timespan_signature.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace knet::gateway {

namespace {

// The caller's object: the text from the body's first "{" to its last "}"
// (an empty object when there is no such pair), parsed; discarded when it
// is not a JSON object.
nlohmann::ordered_json callerObject(const std::string* body) {
    const std::string text = body ? *body : std::string();
    const size_t open = text.find('{');
    const size_t close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
        return nlohmann::ordered_json::object();
    }
    nlohmann::ordered_json object =
        parseBoundedJson<nlohmann::ordered_json>(std::string_view(text).substr(open, close - open + 1));
    if (!object.is_object()) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return object;
}

}  // namespace

ShoppingCloudService::ShoppingCloudService(std::string baseUrl, int32_t port)
    : HTTPService(std::move(baseUrl), port) {}

ShoppingCloudService::~ShoppingCloudService() = default;

void ShoppingCloudService::handleRequest(QueuedRequest& entry) {
    auto request = std::dynamic_pointer_cast<ShoppingCloudRequest>(entry.request);
    if (!request) {
        entry.delegate.completeWithError(entry.id, Error(error::kWrongRequest));
        return;
    }
    if (!prepareRequest(*request, currentTimeMs() / 1000)) {
        kutil::Log::print(kutil::Log::Error, "GT", "(SCS)request[addr:%p, id:%u] body not JSON\n",
                          static_cast<void*>(request.get()), entry.id);
        entry.delegate.completeWithError(entry.id, Error(error::kNotSendable));
        return;
    }
    kutil::Log::print(kutil::Log::Debug, "GT", "(SCS)request[addr:%p, id:%u] %s body:%s\n",
                      static_cast<void*>(request.get()), entry.id,
                      utils::redactUrl(request->path).c_str(),
                      loggableBody(request->body.get()).c_str());
    HTTPService::handleRequest(entry);
}

void ShoppingCloudService::handleConfig(std::shared_ptr<kutil::container::Message> config) {
    HTTPService::handleConfig(config);
    if (config && typeid(*config) == typeid(BasicCloudTokenMsg)) {
        token_ = static_cast<const BasicCloudTokenMsg&>(*config).token;
    }
}

bool ShoppingCloudService::prepareRequest(ShoppingCloudRequest& request, int64_t nowSeconds) {
    request.callerForm.restore(request);
    if (request.kind == ShoppingCloudRequest::kKindRemoteCall) {
        nlohmann::ordered_json object = callerObject(request.body.get());
        if (object.is_discarded()) return false;
        if (request.rawBody) {
            request.body = std::make_shared<std::string>(compactJson(object));
        } else {
            // The token goes first, then the caller's members.
            nlohmann::ordered_json params = nlohmann::ordered_json::object();
            params["token"] = token_;
            for (auto& [name, value] : object.items()) params[name] = value;
            nlohmann::ordered_json call = nlohmann::ordered_json::object();
            call["method"] = request.rpcMethod;
            call["params"] = std::move(params);
            request.body = std::make_shared<std::string>(compactJson(call));
        }
        // Whole seconds, in milliseconds: the shop compares at that grain.
        const std::string timespan = std::to_string(nowSeconds * 1000);
        appendToQuery(request.path,
                      "timespan=" + timespan + "&signature=" +
                          timespanSignature(timespan, cloudSigningSettings().shoppingSigningKey));
    }
    request.method = "POST";
    if (request.headers.find("User-Agent") == request.headers.end()) {
        request.setHeader("User-Agent", "Quorvex APP");
    }
    request.setHeader("Content-Type", "application/json; charset=UTF-8");
    request.setHeader("Connection", "keep-alive");
    request.callerForm.prepared(request);
    return true;
}

}  // namespace knet::gateway
