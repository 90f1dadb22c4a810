// Media encryption, factory default and barcode requests.
#include <mutex>
#include <string>
#include <utility>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_exchange.h"
#include "business/device/device_info_reply.h"
#include "business/device/device_request_error.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_rules.h"
#include "business/device/raw_detection_capability.h"
#include "business/device/user_dev_comm.h"
#include "business/device/user_dev_comm_internal.h"

namespace kbusiness::device {

namespace {

// Media encryption is on and the client has not authenticated with the
// device yet.
constexpr int32_t kMediaEncryptNeedsAuth = -601232;
// In "data" → "code" of a refused query: logins are locked.
constexpr int32_t kLockedCode = -40404;

const json::Json& mediaEncryptQuery() {
    static const json::Json query = {{"method", "get"}, {"cet", {{"name", "media_encrypt"}}}};
    return query;
}

// A channel without a parameter record has no device behind it: nothing is
// sent through it (a set would otherwise read as the device's yes).
bool connected(const std::shared_ptr<DeviceRequest>& request) { return request && request->getCommParam(); }

// The media_encrypt reply read whole; false when it cannot be read.
bool readMediaEncrypt(const std::string& body, MediaEncryptReply& record) {
    json::ReplyDocument document;
    if (!document.parse(std::string_view(body), nullptr)) return false;
    return BasicInfoDevComm::parseDataReply(document.root(), record) == 0;
}

}  // namespace

int UserDevComm::getMediaEncryptStatus(std::shared_ptr<DeviceRequest> request, bool& on) const {
    if (!connected(request)) return error::kChannelMissing;
    const DeviceResponse reply = sendRequestObject(*request, mediaEncryptQuery());
    const int result = getDeviceReplyErrorCode(reply);
    if (result != 0) return result;
    MediaEncryptReply record;
    if (!readMediaEncrypt(reply.body, record)) return kReplyNotJson;
    on = record.cet.enabled == "on";
    return 0;
}

int UserDevComm::switchMediaEncrypt(std::shared_ptr<DeviceRequest> request, bool enable) const {
    if (!connected(request)) return error::kChannelMissing;
    return sendChecked(*request,
                       {{"method", "set"}, {"cet", {{"media_encrypt", {{"enabled", enable ? "on" : "off"}}}}}});
}

int UserDevComm::getMediaEncrypt(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                                 bool authCompleted) const {
    if (!device) return error::kDeviceMissing;
    if (!request || !request->getCommParam()) return error::kChannelMissing;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    if (param->username.empty()) param->username = userdev::kDefaultUser;

    const DeviceResponse reply = sendRequestObject(*request, mediaEncryptQuery());
    MediaEncryptReply record;
    const bool readable = readMediaEncrypt(reply.body, record);
    const int result = getDeviceReplyErrorCode(reply);
    if (result < 0) {
        if (readable && json::leadingInt(record.data.code) == kLockedCode) return kLockedCode;
        return result;
    }
    // An unreadable reply says nothing about the switch: the flag stays.
    if (!readable) return kReplyNotJson;
    const std::string& enabled = record.cet.enabled;
    {
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        device->setSettingFlag(enabled == "on", -1);
    }
    if (enabled == "off") return 0;
    if (enabled == "on" && !authCompleted) return kMediaEncryptNeedsAuth;
    return checkUserInfo(request, device);
}

int UserDevComm::setFactoryDefault(std::shared_ptr<DeviceRequest> request, bool on) const {
    if (!connected(request)) return error::kChannelMissing;
    return sendChecked(*request,
                       {{"method", "set"}, {"system", {{"basic", {{"factory_default", on ? "yes" : "no"}}}}}});
}

std::string UserDevComm::getDeviceBarcode(std::shared_ptr<DeviceRequest> request, int32_t& result) const {
    if (!connected(request)) {
        result = error::kChannelMissing;
        return std::string();
    }
    const DeviceResponse reply =
        sendRequestObject(*request, {{"method", "get"}, {"device_info", {{"name", "basic_info"}}}});
    result = getDeviceReplyErrorCode(reply);
    if (result < 0) return std::string();
    json::ReplyDocument document;
    DeviceInfoReply record;
    if (!document.parse(std::string_view(reply.body), nullptr) ||
        BasicInfoDevComm::parseDeviceInfoReply(document.root(), record) != 0) {
        result = kReplyNotJson;
        return std::string();
    }
    result = record.errorCode;
    return record.deviceInfo.basicInfo.barcode;
}

}  // namespace kbusiness::device
