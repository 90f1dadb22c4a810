#include "business/halvo/subscription_requests.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "business/halvo/subscription_records.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

using Json = nlohmann::json;
namespace djson = kbusiness::device::json;

// The three device classes of every result, present even when empty.
template <class Map>
Map threeClasses() {
    Map map;
    map[kIpcSubscribeTypes];
    map[kNvrSubscribeTypes];
    map[kNetworkSubscribeTypes];
    return map;
}

std::pair<std::string, std::string> entryOf(SupportedTypeRecord& r) {
    return {std::move(r.typeSign), std::move(r.typeName)};
}

SubscribeStatus entryOf(SubscribeTypeRecord& r) { return {std::move(r.typeSign), std::move(r.typeName), r.isSubscribe}; }

template <class Out, class Records>
void fill(Out& out, Records& records) {
    for (auto& r : records) out.push_back(entryOf(r));
}

// The reply check, then the envelope; any failure gives its code and a map
// without keys.
template <class Reply, class Map>
knet::gateway::CompletionHandler groupsCompletion(std::function<void(int, const Map&)> callback) {
    return [callback = std::move(callback)](uint32_t, knet::gateway::Error error,
                                            std::shared_ptr<knet::gateway::Response>,
                                            std::shared_ptr<std::string> body) {
        Json document;
        int code = parseCloudErrorCode(kLogTag, error.code, body, document);
        Map map;
        if (code == 0) {
            Reply reply;
            code = readCloudReply(kLogTag, document, reply);
            if (code == 0) {
                map = threeClasses<Map>();
                fill(map[kIpcSubscribeTypes], reply.result.ipcSubscribeTypes);
                fill(map[kNvrSubscribeTypes], reply.result.nvrSubscribeTypes);
                fill(map[kNetworkSubscribeTypes], reply.result.networkSubscribeTypes);
            }
        }
        if (callback) callback(code, map);
    };
}

void sendBusiness(const GatewayPtr& gateway, const char* path, std::string body,
                  knet::gateway::CompletionHandler handler) {
    sendPlatformRequest(gateway, path, body, std::move(handler));
}

// A basic-cloud request with its defaults: the service adds the token.
void sendBasic(const GatewayPtr& gateway, const char* path, const Json& body, CodeCallback callback) {
    knet::gateway::CompletionHandler handler = noDataCompletion(std::move(callback));
    if (!gateway) {
        handler(0, knet::gateway::Error{knet::gateway::error::kServiceNotRegistered}, nullptr, nullptr);
        return;
    }
    auto request = std::make_shared<knet::gateway::BasicCloudRequest>();
    request->path = path;
    request->body = std::make_shared<std::string>(djson::dumpCompact(body));
    gateway->sendRequest(kbusiness::gateway::SMBServiceGateWayContext::kCloudService, std::move(request),
                         std::move(handler));
}

}  // namespace

GatewayPtr basicGateway() { return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway(); }

std::string batchSubscribeBody(const std::string& projectId, const std::vector<std::string>& ipcTypes,
                               const std::vector<std::string>& nvrTypes,
                               const std::vector<std::string>& networkTypes) {
    Json body = Json::object();
    body["projectId"] = projectId;
    body[kIpcSubscribeTypes] = Json::array();
    for (const auto& t : ipcTypes) body[kIpcSubscribeTypes].push_back(t);
    body[kNvrSubscribeTypes] = Json::array();
    for (const auto& t : nvrTypes) body[kNvrSubscribeTypes].push_back(t);
    body[kNetworkSubscribeTypes] = Json::array();
    for (const auto& t : networkTypes) body[kNetworkSubscribeTypes].push_back(t);
    return djson::dumpCompact(body);
}

void getSupportiveSubscription(SupportiveCallback callback, const GatewayPtr& gateway) {
    sendBusiness(gateway, kSupportiveSubscriptionPath, std::string(),
                 groupsCompletion<SupportedSubscriptionReply, SupportiveTypes>(std::move(callback)));
}

void getProjectSubscriptionInfo(const std::string& projectId, SubscriptionCallback callback,
                                const GatewayPtr& gateway) {
    sendBusiness(gateway, kProjectSubscriptionPath, djson::dumpCompact(Json{{"projectId", projectId}}),
                 groupsCompletion<ProjectSubscriptionReply, ProjectSubscription>(std::move(callback)));
}

void batchSubscribeMessage(const std::string& projectId, const std::vector<std::string>& ipcTypes,
                           const std::vector<std::string>& nvrTypes, const std::vector<std::string>& networkTypes,
                           CodeCallback callback, const GatewayPtr& gateway) {
    sendBusiness(gateway, kBatchSubscribePath, batchSubscribeBody(projectId, ipcTypes, nvrTypes, networkTypes),
                 noDataCompletion(std::move(callback)));
}

void batchDeleteSubscriptionInfo(const std::string& projectId, CodeCallback callback, const GatewayPtr& gateway) {
    sendBusiness(gateway, kBatchDeleteSubscriptionPath, djson::dumpCompact(Json{{"projectId", projectId}}),
                 noDataCompletion(std::move(callback)));
}

void addPushBlacklist(const std::string& deviceId, CodeCallback callback, const GatewayPtr& gateway) {
    sendBasic(gateway, kAddPushBlacklistPath, Json{{"deviceId", deviceId}}, std::move(callback));
}

void deletePushBlacklist(const std::string& deviceId, CodeCallback callback, const GatewayPtr& gateway) {
    sendBasic(gateway, kDeletePushBlacklistPath, Json{{"deviceId", deviceId}}, std::move(callback));
}

}  // namespace kbusiness::HalvoBusiness::message
