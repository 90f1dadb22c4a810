#include "net/gateway/smb_cloud_passthrough.h"

#include <nlohmann/json.hpp>

#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_device_config_request.h"

namespace knet::gateway {

namespace {

using Json = nlohmann::json;

// Where the device request travels in the cloud request's body, by kind;
// null: the kind carries none.
const char* bodyMemberOf(int32_t kind) {
    switch (kind) {
    case SMBDeviceConfigRequest::kKindSpecDevConf:
        return "requestData";
    case SMBDeviceConfigRequest::kKindMediaEncrypt:
    case SMBDeviceConfigRequest::kKindEncryptInfo:
        return nullptr;
    default:
        return "param";
    }
}

bool namesDeviceByIndex(int32_t kind) {
    return kind >= SMBDeviceConfigRequest::kKindRequestP2P &&
           kind <= SMBDeviceConfigRequest::kKindContentCheck;
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

SMBCloudPassthrough::SMBCloudPassthrough(std::weak_ptr<SMBCloudService> owner)
    : service_(std::move(owner)) {}

SMBCloudPassthrough::~SMBCloudPassthrough() = default;

const char* SMBCloudPassthrough::pathOf(int32_t kind) {
    switch (kind) {
    case SMBDeviceConfigRequest::kKindSpecDevConf:
        return "/korrin/deviceManager/v1/passthroughForSpecDevConf";
    case SMBDeviceConfigRequest::kKindRequestP2P:
        return "/halvo/deviceManager/v1/passthroughForRequestP2P";
    case SMBDeviceConfigRequest::kKindMediaEncrypt:
        return "/halvo/deviceManager/v1/passthroughGetMediaEncrypt";
    case SMBDeviceConfigRequest::kKindEncryptInfo:
        return "/halvo/deviceManager/v1/passthroughForGetEncryptInfo";
    case SMBDeviceConfigRequest::kKindCheckUserInfo:
        return "/halvo/deviceManager/v1/passthroughForCheckUserInfo";
    case SMBDeviceConfigRequest::kKindContentCheck:
        return "/halvo/deviceManager/v1/passthroughContentCheck";
    default:
        return "/korrin/devConfig/v1/passthrough";
    }
}

std::string SMBCloudPassthrough::bodyOf(const SMBDeviceConfigRequest& request) {
    const int32_t kind = request.passthroughKind;
    Json body = Json::object();
    if (const char* member = bodyMemberOf(kind)) {
        const std::string text = request.body ? *request.body : std::string();
        Json parsed = parseBoundedJson(text);
        // The device request travels as an object; a text that is not JSON
        // goes as the text it is rather than as nothing.
        body[member] = parsed.is_discarded() ? Json(text) : std::move(parsed);
        if (kind == SMBDeviceConfigRequest::kKindSpecDevConf && request.veriCode) {
            body["veriCode"] = *request.veriCode;
        }
    }
    if (!request.parentId.empty()) body["parentId"] = request.parentId;
    body[namesDeviceByIndex(kind) ? "deviceIndex" : "devId"] = request.deviceId;
    if (request.passthroughTimeoutMs > 0) {
        body["timeout"] = std::to_string(request.passthroughTimeoutMs);
    }
    return compact(body);
}

Error SMBCloudPassthrough::unwrapReply(Error error, std::shared_ptr<std::string>& body) {
    if (error.code != 0) return error;
    if (!body) return Error(error::kNoReplyBody);
    Json reply = parseBoundedJson(*body);
    if (reply.is_discarded()) return Error(error::kReplyNotJson);
    if (!reply.is_object()) return Error(error::kReplyMemberMissing);
    // An unsigned code past INT64_MAX read as a signed one would wrap onto
    // a real (negative) cloud code; the shared reader refuses it.
    int32_t value = 0;
    if (!readInt32Member(reply, "error_code", value)) return Error(error::kReplyMemberMissing);
    if (value != 0) return Error(value);
    auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return Error(error::kReplyMemberMissing);
    auto data = result->find("responseData");
    if (data == result->end()) return Error(error::kReplyMemberMissing);
    body = std::make_shared<std::string>(compact(*data));
    return Error(0);
}

int32_t SMBCloudPassthrough::send(uint32_t id, std::shared_ptr<Request> request,
                                  RequestDelegate delegate) {
    auto service = service_.lock();
    if (!service) {
        delegate.completeWithError(id, Error(error::kPassthroughServiceGone));
        return error::kPassthroughServiceGone;
    }
    auto deviceRequest = std::dynamic_pointer_cast<SMBDeviceConfigRequest>(request);
    if (!deviceRequest) {
        delegate.completeWithError(id, Error(error::kWrongRequest));
        return error::kWrongRequest;
    }
    auto cloudRequest = std::make_shared<SMBCloudRequest>();
    cloudRequest->timeoutMs = SMBCloudService::kPassthroughTimeoutMs;
    cloudRequest->path = pathOf(deviceRequest->passthroughKind);
    cloudRequest->body = std::make_shared<std::string>(bodyOf(*deviceRequest));
    service->sendPassthrough(id, deviceRequest.get(), std::move(cloudRequest), std::move(delegate));
    return 0;
}

}  // namespace knet::gateway
