// The single-section capability requests: each asks one module section,
// reads it and hands it to its applier, or stores it itself.
#include <mutex>
#include <string>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/capability_request.h"
#include "business/device/json/text_rules.h"
#include "business/device/linkage_capability.h"
#include "business/device/smart_msg_push_capability.h"

namespace kbusiness::device {

using namespace capability_request;

namespace {

// Bits of DeviceModuleSpec::msgAlarmSeparateList.
constexpr int32_t kSeparateSound = 1;
constexpr int32_t kSeparateLight = 2;
// The multi-sensor mode whose cameras track targets across sensors.
constexpr int kModeLinkageTrack = 2;
// Sent exactly so, the blank included: devices match on the text.
constexpr const char* kPlaybackCapabilityQuery = R"({"method":"get","playback_capability":{"name": "capability"}})";
constexpr const char* kMediaEncryptQuery = R"({"method":"get","cet":{"name":"media_encrypt"}})";

json::Json named(const json::Json& name) { return {{"name", name}}; }

json::Json getOf(const char* module, const json::Json& name) { return {{"method", "get"}, {module, named(name)}}; }

bool offers(DeviceInfo& device, int channel, bool DeviceModuleSpec::*flag) {
    return device.getModuleSpecSlot(channel).testWith(
        [flag](const std::shared_ptr<DeviceModuleSpec>& s) { return (*s).*flag; });
}

// The channel a per-channel record is stored for: the request's on a
// recorder or a multi-sensor camera, the device otherwise.
int storeChannel(DeviceInfo& device, int channel, bool withMultiSensor) {
    if (device.getDeviceType() == kKindRecorder) return channel;
    return withMultiSensor && device.isMultiSensor(-1) ? channel : -1;
}

}  // namespace

int BasicInfoDevComm::getLinkageCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    if (!offers(*device, param->channel, &DeviceModuleSpec::supportLinkageCapability)) return 0;
    const DeviceResponse reply =
        sendQuery(*request, getOf("linkage_capability", makeChannelSectionNameFor("capability", param, device)));
    LinkageCapabilityReply record;
    if (const int r = readReply(record, reply, *request, device, {}, {"capability"})) return r;

    const int channel = storeChannel(*device, param->channel, true);
    GuardedPtr<DeviceModuleSpec>& slot = device->getModuleSpecSlot(channel);
    const int separate = slot.readWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->msgAlarmSeparateList; });
    const MsgFeatures features = slot.readAs<MsgFeatures>([](const std::shared_ptr<DeviceModuleSpec>& s) {
        return MsgFeatures{s->msgPush, s->capture, s->ftpClient};
    });
    const RawLinkageCapability& raw = record.section;
    auto linkage = std::make_shared<LinkageCapability>();
    if (separate & kSeparateSound) linkage->soundAlarmCapability = raw.soundAlarmCapability;
    if (separate & kSeparateLight) linkage->lightAlarmCapability = raw.lightAlarmCapability;
    if (features.msgPush) linkage->msgPushCapability = raw.msgPushCapability;
    if (features.capture) linkage->captureCapability = raw.captureCapability;
    if (features.ftpClient) linkage->ftpCapability = raw.ftpCapability;
    if (device->getMultiSensorMode() == kModeLinkageTrack) linkage->linkageTrackCapability = raw.linkageTrackCapability;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setLinkageCapability(std::move(linkage), channel);
    return 0;
}

int BasicInfoDevComm::getLteCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    LTECapabilityReply record;
    if (const int r = readReply(record, sendQuery(*request, getOf("lte_capability", "capability")), *request, device))
        return r;
    applyLteCapability(record.section, device);
    return 0;
}

int BasicInfoDevComm::getLowPowerCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    LowPowerCapabilityReply record;
    const DeviceResponse reply = sendQuery(*request, getOf("low_power_capability", "capability"));
    if (const int r = readReply(record, reply, *request, device)) return r;
    applyLowPowerCapability(record.section, device);
    return 0;
}

int BasicInfoDevComm::getSolarControllerCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    SolarControllerCapabilityReply record;
    const DeviceResponse reply = sendQuery(*request, getOf("solar_controller_capability", "capability"));
    if (const int r = readReply(record, reply, *request, device)) return r;
    applySolarControllerCapability(record.section, device);
    return 0;
}

int BasicInfoDevComm::getSmartMsgPushCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    if (!offers(*device, param->channel, &DeviceModuleSpec::supportSmartMsgPushCapability)) return 0;
    SmartMsgPushCapabilityReply record;
    const DeviceResponse reply = sendQuery(*request, getOf("smart_msg_push_capability", "capability"));
    if (const int r = readReply(record, reply, *request, device)) return r;
    auto push = std::make_shared<SmartMsgPushCapability>();
    for (const std::string& code : record.section.support) {
        for (size_t i = 0; i < SmartMsgPushCapability::kCount; ++i) {
            const std::string_view known = SmartMsgPushCapability::kEventCodes[i];
            if (!known.empty() && code == known) push->supported[i] = true;
        }
    }
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setSmartMsgPushCapability(std::move(push), storeChannel(*device, param->channel, false));
    return 0;
}

int BasicInfoDevComm::getExtraLongStorage(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    HarddiskManageReply record;
    const DeviceResponse reply = sendQuery(*request, getOf("harddisk_manage", "extra_long_storage"));
    if (const int r = readReply(record, reply, *request, device)) return r;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    const std::shared_ptr<ExtraLongStorageInfo> held = device->getExtraLongStorageInfo();
    auto next = held ? std::make_shared<ExtraLongStorageInfo>(*held) : std::make_shared<ExtraLongStorageInfo>();
    next->enabled = record.section.enabled == "on";
    if (!record.section.type.empty()) next->type = json::leadingInt(record.section.type);
    device->setExtraLongStorageInfo(std::move(next));
    return 0;
}

int BasicInfoDevComm::getCloudCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    CloudCapabilityReply record;
    const DeviceResponse reply =
        sendQuery(*request, getOf("cloud_capability", makeChannelSectionNameFor("cloud_capability", param, device)));
    if (const int r = readReply(record, reply, *request, device)) return r;
    applyCloudCapability(record.cloudCapability, device);
    return getCloudStatus(request, device);
}

int BasicInfoDevComm::getCloudStatus(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const std::string prefix = makeChannelPrefixFor(request->getCommParam(), device);
    json::Json names = json::Json::array();
    {
        std::lock_guard<std::mutex> lock(device->getOperationMutex());
        const std::shared_ptr<CloudCapability> cloud = device->getCloudCapability();
        if (!cloud) return error::kDeviceMissing;
        if (cloud->supportLowpowerCloud) names.push_back(prefix + "lowpower_cloud");
        if (cloud->supportMsgPictureCloudStorage) names.push_back(prefix + "msg_picture_cloud_storage");
        if (cloud->supportProxyUpgrade) names.push_back(prefix + "proxy_upgrade");
    }
    CloudCapabilityReply record;
    // The status sections are read under their plain names (no section
    // renaming): a device that prefixes them leaves the status flags false.
    if (const int r = readReply(record, sendQuery(*request, getOf("cloud_capability", names)), *request, device))
        return r;
    applyCloudStatus(record.cloudCapability, device);
    return 0;
}

int BasicInfoDevComm::getMediaEncrypt(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    // The channel keeps the name for its later requests.
    if (param->username.empty()) param->username = "admin";
    MediaEncryptReply record;
    if (const int r = readReply(record, sendText(*request, kMediaEncryptQuery), *request, device)) return r;
    applyMediaEncrypt(record.cet, device);
    return 0;
}

int BasicInfoDevComm::getImageCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    ImageCapabilityReply record;
    const DeviceResponse reply =
        sendQuery(*request, getOf("image_capability", makeChannelSectionNameFor("capability", param, device)));
    if (const int r = readReply(record, reply, *request, device, {}, {"capability"})) return r;
    applyImageModuleSpecFlags(record.capability, device, param->channel);
    if (json::leadingInt(record.capability.areaCompensation) != 0) return getAreaCompensation(request, device);
    return 0;
}

int BasicInfoDevComm::getVideoCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    VideoCapabilityReply record;
    const DeviceResponse reply = sendQuery(*request, getOf("video_capability", "capability"));
    if (const int r = readReply(record, reply, *request, device)) return r;
    applyVideoCapability(record, device, request->getCommParam()->channel);
    return 0;
}

int BasicInfoDevComm::getPeopleDetectionCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    const auto param = request->getCommParam();
    PeopleDetectionCapabilityReply record;
    const DeviceResponse reply =
        sendQuery(*request, getOf("people_detection", makeChannelSectionNameFor("capability", param, device)));
    if (const int r = readReply(record, reply, *request, device, {}, {"capability"})) return r;
    applyPeopleDetectionCapability(record, device, param->channel);
    return 0;
}

int BasicInfoDevComm::getPlaybackCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    PlaybackCapabilityReply record;
    if (const int r = readReply(record, sendText(*request, kPlaybackCapabilityQuery), *request, device)) return r;
    applyPlaybackCapability(record.section, device);
    return 0;
}

int BasicInfoDevComm::getPlaybackScaleCapability(Request request, Device device) const {
    if (const int r = checkArguments(request, device)) return r;
    if (!offers(*device, -1, &DeviceModuleSpec::playbackScale)) return 0;
    const json::Json query = {{"method", "get"}, {"playback", {{"table", json::Json::array({"scale_capability"})}}}};
    DeviceCapabilitySetReply record;
    if (const int r = readReply(record, sendQuery(*request, query), *request, device, {"scale_"}, {"capability"}))
        return r;
    applySystemCapability(record, device, request->getCommParam()->channel);
    return 0;
}

}  // namespace kbusiness::device
