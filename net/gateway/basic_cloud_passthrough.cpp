#include "net/gateway/basic_cloud_passthrough.h"

#include <utility>

#include "net/gateway/basic_cloud_call.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/gateway_error.h"

namespace knet::gateway {

namespace {

constexpr const char* kEndpoints[] = {
    "/biz/v1/passthrough",
    "/biz/v1/passthroughForShare",
    "/biz/v1/passthrough4Trustee",
    "/biz/v1/passthroughForSpecDevConf",
};
constexpr int32_t kKindCount = static_cast<int32_t>(sizeof kEndpoints / sizeof kEndpoints[0]);

}  // namespace

BasicCloudPassthrough::BasicCloudPassthrough(std::weak_ptr<BasicCloudService> service)
    : service_(std::move(service)) {}

BasicCloudPassthrough::~BasicCloudPassthrough() = default;

const char* BasicCloudPassthrough::endpointOf(int32_t kind) {
    return kind >= 0 && kind < kKindCount ? kEndpoints[kind] : nullptr;
}

std::shared_ptr<BasicCloudRequest> BasicCloudPassthrough::buildCloudRequest(
    const DeviceConfigRequest& request) {
    const char* endpoint = endpointOf(request.passthroughKind);
    if (!endpoint) return nullptr;
    nlohmann::json body = nlohmann::json::object();
    body["deviceId"] = request.cloudDeviceId;
    const std::string deviceText = request.body ? *request.body : std::string();
    nlohmann::json requestData = parseBoundedJson(deviceText);
    body["requestData"] = requestData.is_discarded() ? nlohmann::json(deviceText) : requestData;
    if (request.passthroughTimeoutMs > 0) {
        body["timeoutMs"] = std::to_string(request.passthroughTimeoutMs);
    }
    if (request.veriCode) body["veriCode"] = *request.veriCode;
    if (request.passthroughKind == DeviceConfigRequest::kKindShared && request.shareList) {
        nlohmann::json shareList = parseBoundedJson(*request.shareList);
        if (!shareList.is_discarded()) body["shareList"] = std::move(shareList);
    }
    auto cloud = std::make_shared<BasicCloudRequest>();
    // The account token travels in "X-ExtraInfo" only.
    cloud->skipTokenQuery = 1;
    cloud->path = endpoint;
    cloud->body = std::make_shared<std::string>(compactJson(body));
    // The device's answer takes as long as the caller allows for it.
    cloud->timeoutMs = request.timeoutMs;
    return cloud;
}

BasicCloudReply BasicCloudPassthrough::readReply(int32_t kind, Error received,
                                                 std::shared_ptr<std::string> body) {
    BasicCloudReply reply = checkBasicCloudReply(received, std::move(body));
    if (reply.settled) return reply;
    reply.settled = true;
    auto result = reply.json.find("result");
    if (result == reply.json.end() || !result->is_object()) {
        reply.error = Error(error::kReplyMemberMissing);
        return reply;
    }
    auto data = result->find("responseData");
    if (data != result->end()) {
        reply.body = std::make_shared<std::string>(compactJson(*data));
        reply.error = Error(0);
        return reply;
    }
    reply.error = Error(error::kReplyMemberMissing);
    if (kind != DeviceConfigRequest::kKindShared) return reply;
    // A shared device answers a refused share with the check's own code.
    auto checks = result->find("shareIdCheckResult");
    if (checks == result->end() || !checks->is_array() || checks->empty()) return reply;
    int32_t code = 0;
    if (readInt32Member(checks->front(), "error_code", code)) reply.error = Error(code);
    return reply;
}

int32_t BasicCloudPassthrough::send(uint32_t id, std::shared_ptr<Request> request,
                                    RequestDelegate delegate) {
    return sendBasicCloudCall(
        service_, id, request, std::move(delegate),
        [](const DeviceConfigRequest& device) { return buildCloudRequest(device); },
        [id](BasicCloudService& service, const Request* original, const DeviceConfigRequest& device,
             std::shared_ptr<BasicCloudRequest> cloud, RequestDelegate completion) {
            service.startPassthroughCall(id, original, std::move(cloud), device.passthroughKind,
                                         std::move(completion));
        });
}

}  // namespace knet::gateway
