// The identity requests: basic information with its MAC consistency check,
// channel amount, activation support and the media port.
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/capability_request.h"
#include "business/device/device_reply.h"
#include "business/device/raw_service_port.h"
#include "business/device/json/reply_document.h"
#include "business/device/json/text_rules.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

using namespace capability_request;
using knet::gateway::error::kReplyMemberMissing;

namespace {

constexpr const char* kBasicInfoQuery = R"({"method":"get","device_info":{"name":"basic_info"}})";
constexpr const char* kActivateSupportQuery = R"({"method":"get","system_capability":{"name":"capability"}})";
// A device that does not know the activation-support question says so
// with this code; that is an answer, not a failure.
constexpr int kActivateSupportUnknown = -40209;
// Cameras serve RTSP from this stream support version on.
constexpr const char* kRtspStreamVersion = "2.0";

// The MAC consistency check: a reply that comes straight from the device
// must name the MAC the device is known by, byte for byte, unless the
// device lets one reply through. A reply forwarded to the camera behind a
// recorder's channel speaks for that camera, not for the recorder.
bool macIsConsistent(const std::string& replyMac, DeviceInfo& device, const DeviceCommParam& param) {
    if (device.isMacCheckSkipped() || param.channelMode) return true;
    return replyMac == device.getMac();
}

// "chan_amount" as a number: an integer as it is, a fraction cut toward
// zero, a text by its leading decimal number, each saturated at the 32-bit
// range (a device's number past it is not wrapped into a small count); any
// other kind, null included, 0: only a missing member is no answer.
int32_t channelAmount(const json::Json& value) {
    if (value.is_number()) {
        // Every 32-bit bound and every integer within them is exact in a double.
        const double whole = std::trunc(value.get<double>());
        if (whole >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
        if (whole <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(whole);
    }
    if (value.is_string()) return json::leadingInt(value.get_ref<const std::string&>());
    return 0;
}

const json::Json* member(const json::Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Reads the port of the section asked; -600005 when the reply has no port
// that reads as one (the stored port then stays).
template <class Reply>
int readPort(const DeviceResponse& reply, uint32_t& port) {
    Reply record;
    if (const int r = parseDeviceReply(reply.body, record)) return r;
    const std::string& text = record.port.port;
    if (text.empty() || text.find_first_of("0123456789") != 0) return kReplyMemberMissing;
    port = uint32_t(json::leadingInt(text));
    return 0;
}

}  // namespace

int BasicInfoDevComm::getBasicInfo(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::shared_ptr<DeviceCommParam> param = request->getCommParam();
    const DeviceResponse reply = sendText(*request, kBasicInfoQuery);
    if (reply.code < 0) return reply.code;
    // A cancelled request (1) has an empty body, which reads as no JSON.
    DeviceInfoReply record;
    if (const int r = parseDeviceReply(reply.body, record)) return r;
    const int result = record.errorCode;
    if (result < 0) return result;

    RawDeviceBasicInfo& basic = record.deviceInfo.basicInfo;
    for (std::string* text : {&basic.deviceAlias, &basic.deviceInfo, &basic.deviceName, &basic.hwVersion,
                              &basic.swVersion, &basic.devName})
        *text = kutil::string::urlDecode(*text);
    if (basic.mac.empty()) return error::kMacMissing;
    // The check, the store and the end of the one-reply allowance share one
    // locked section, so one allowance admits exactly one reply.
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    if (!macIsConsistent(basic.mac, *device, *param)) return error::kMacMismatch;
    applyBasicInfoLocked(basic, *device, param->channel);
    device->setSkipMacCheck(false);
    return result;
}

int BasicInfoDevComm::getChannelAmount(std::shared_ptr<DeviceRequest> request,
                                       std::shared_ptr<DeviceInfo> device) const {
    if (const int r = checkArguments(request, device)) return r;
    const DeviceResponse reply = sendQuery(*request, {{"method", "get"}, {"system", {{"name", "basic_info"}}}});
    if (const int r = getDeviceReplyErrorCode(reply)) return r;
    json::ReplyDocument document;
    // A body that is not JSON has no "system" member either.
    if (!document.parse(reply.body, nullptr)) return kReplyMemberMissing;
    const json::Json* system = member(document.root(), "system");
    const json::Json* basic = system ? member(*system, "basic_info") : nullptr;
    const json::Json* amount = basic ? member(*basic, "chan_amount") : nullptr;
    if (!amount) return kReplyMemberMissing;
    const int32_t count = channelAmount(*amount);
    storeModuleSpec(device->getModuleSpecSlot(-1),
                    [count](std::shared_ptr<DeviceModuleSpec> spec) { spec->maxChannelNum = count; });
    return 0;
}

int BasicInfoDevComm::getActivateSupport(std::shared_ptr<DeviceRequest> request,
                                         std::shared_ptr<DeviceInfo> device) const {
    if (const int r = checkArguments(request, device)) return r;
    if (!device->supportsSystemCapability(request->getCommParam()->channel)) return 0;
    const DeviceResponse reply = sendText(*request, kActivateSupportQuery);
    SystemCapabilityReply record;
    const int r = readReply(record, reply, *request, device);
    if (r == kActivateSupportUnknown) return 0;
    if (r != 0) return r;
    const int32_t status = json::leadingInt(record.section.activateSupport);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->updateBaseInfo([status](DeviceBaseInfo& base) { base.activateStatus = status; });
    return 0;
}

int BasicInfoDevComm::getVideoPort(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device) const {
    if (const int r = checkArguments(request, device)) return r;
    const int kind = device->getDeviceType();
    const bool rtsp = device->compareStreamSupportVersion(kRtspStreamVersion) >= 0;
    json::Json query;
    if (kind == kKindCamera) {
        query = {{"method", "get"}, {"cet", {{"name", rtsp ? "rtsp" : "vhttpd"}}}};
    } else if (kind == kKindRecorder) {
        query = {{"method", "get"}, {"media_server", {{"name", "main"}}}};
    } else {
        return 0;
    }
    const DeviceResponse reply = sendQuery(*request, query);
    if (const int r = getDeviceReplyErrorCode(reply)) return r;
    uint32_t port = 0;
    const int r = kind == kKindRecorder ? readPort<MediaServerPortReply>(reply, port)
                  : rtsp                ? readPort<RtspPortReply>(reply, port)
                                        : readPort<VhttpdPortReply>(reply, port);
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->updateBaseInfo([port](DeviceBaseInfo& base) { base.videoPort = port; });
    return 0;
}

}  // namespace kbusiness::device
