#include "business/halvo/spec_dev_conf_vc.h"

#include <tuple>

#include "business/device/json/converters.h"
#include "business/device/json/dump.h"
#include "business/device/json/field.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness {

namespace {

namespace json = kbusiness::device::json;

constexpr const char* kTag = "deviceManager";

struct VerificationCodeReply {
    std::string cloudUserName;

    static constexpr const std::string_view kAccount[] = {"result", "cloudUserName"};
    static constexpr auto fields =
        json::fieldList(json::fieldAt<json::StringOnly>(kAccount, &VerificationCodeReply::cloudUserName));
};

}  // namespace

void getSpecDevConfVC(const std::string& deviceId, VerificationCodeCallback callback) {
    getSpecDevConfVC(deviceId, std::move(callback), kbusiness::gateway::SMBServiceGateWayContext::instance().gateway());
}

void getSpecDevConfVC(const std::string& deviceId, VerificationCodeCallback callback,
                      const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<VerificationCodeCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kTag;
    call.path = kSpecDevConfVCPath;
    call.body = json::dumpCompact(json::Json{{"devId", deviceId}});
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, std::string());
    };
    call.onSuccessDocument = [shared](unsigned, json::Json& document) {
        VerificationCodeReply reply;
        const int code = readCloudReply(kTag, document, reply);
        if (*shared) (*shared)(code, reply.cloudUserName);
    };
    call.send(gateway);
}

}  // namespace kbusiness::HalvoBusiness
