#include "net/gateway/basic_cloud_device_cache.h"

#include <utility>

#include "net/gateway/basic_cloud_call.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/gateway_error.h"

namespace knet::gateway {

namespace {

// One row of the operation table.
struct CacheOperation {
    const char* endpoint;
    // Member that carries the device request as a JSON string; null: the
    // body is the device request itself.
    const char* requestMember;
    // Member of "result" that answers; null: the reply as received.
    const char* answerMember;
};

constexpr CacheOperation kOperations[] = {
    {"/biz/v1/getDeviceConfig", "moduleSectionInfo", "config"},
    {"/biz/v1/setDeviceDesiredConfig", "config", nullptr},
    {"/biz/v1/getDeviceModuleSpec", nullptr, "moduleSpec"},
    {"/biz/v1/getDeviceCacheCapabilityList", nullptr, "moduleCapability"},
    {"/biz/v1/getDeviceCapability", nullptr, "deviceCapability"},
    {"/biz/v1/getDeviceStatus", "moduleSectionInfo", "config"},
};
constexpr int32_t kOperationCount =
    static_cast<int32_t>(sizeof kOperations / sizeof kOperations[0]);
constexpr int32_t kModuleSpec = 2;
constexpr int32_t kCapabilityList = 3;

const CacheOperation* operationOf(int32_t operation) {
    return operation >= 0 && operation < kOperationCount ? &kOperations[operation] : nullptr;
}

}  // namespace

BasicCloudDeviceCache::BasicCloudDeviceCache(std::weak_ptr<BasicCloudService> service)
    : service_(std::move(service)) {}

BasicCloudDeviceCache::~BasicCloudDeviceCache() = default;

const char* BasicCloudDeviceCache::endpointOf(int32_t operation) {
    const CacheOperation* row = operationOf(operation);
    return row ? row->endpoint : nullptr;
}

std::shared_ptr<BasicCloudRequest> BasicCloudDeviceCache::buildCloudRequest(
    const DeviceConfigRequest& request) {
    const CacheOperation* row = operationOf(request.cacheOperation);
    if (!row) return nullptr;
    auto cloud = std::make_shared<BasicCloudRequest>();
    // The account token travels in "X-ExtraInfo" only.
    cloud->skipTokenQuery = 1;
    cloud->path = row->endpoint;
    if (row->requestMember) {
        nlohmann::json body = nlohmann::json::object();
        body["deviceId"] = request.cloudDeviceId;
        body[row->requestMember] = request.body ? *request.body : std::string();
        cloud->body = std::make_shared<std::string>(compactJson(body));
    } else {
        cloud->body = request.body ? request.body : std::make_shared<std::string>();
    }
    return cloud;
}

BasicCloudReply BasicCloudDeviceCache::readReply(int32_t operation, Error received,
                                                 std::shared_ptr<std::string> body) {
    BasicCloudReply reply = checkBasicCloudReply(received, std::move(body));
    if (reply.settled) return reply;
    reply.settled = true;
    const CacheOperation* row = operationOf(operation);
    if (row && !row->answerMember) return reply;  // a desired configuration: stored as sent
    reply.error = Error(error::kReplyMemberMissing);
    auto result = reply.json.find("result");
    if (!row || result == reply.json.end() || !result->is_object()) return reply;
    auto answer = result->find(row->answerMember);
    if (answer == result->end()) return reply;
    const std::string value = compactJson(*answer);
    // The texts a device itself would have answered.
    std::string text;
    if (operation == kModuleSpec) {
        text = "{\"error_code\": 0, \"function\": {\"module_spec\": " + value + "}}";
    } else if (operation == kCapabilityList) {
        text = "{\"error_code\": 0, \"moduleCapability\": " + value + "}";
    } else {
        text = value;
    }
    reply.body = std::make_shared<std::string>(std::move(text));
    reply.error = Error(0);
    return reply;
}

int32_t BasicCloudDeviceCache::send(uint32_t id, std::shared_ptr<Request> request,
                                    RequestDelegate delegate) {
    return sendBasicCloudCall(
        service_, id, request, std::move(delegate),
        [](const DeviceConfigRequest& device) { return buildCloudRequest(device); },
        [id](BasicCloudService& service, const Request* original, const DeviceConfigRequest& device,
             std::shared_ptr<BasicCloudRequest> cloud, RequestDelegate completion) {
            service.startCacheCall(id, original, std::move(cloud), device.cacheOperation,
                                   std::move(completion));
        });
}

}  // namespace knet::gateway
