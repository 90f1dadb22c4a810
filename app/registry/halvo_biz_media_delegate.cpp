#include "app/registry/halvo_biz_media_delegate.h"

#include <algorithm>
#include <utility>

#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_switch.h"
#include "business/device/ipc_audio_capability.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "net/npm/npm_dev_param.h"

namespace hb = kbusiness::HalvoBusiness;
namespace media = kbusiness::media;

namespace {

constexpr int32_t kKindCamera = 1;
constexpr int32_t kKindRecorder = 2;
constexpr int32_t kDefaultFishEyeMode = 8;
constexpr const char* kDefaultP2pVersion = "1.1";
constexpr const char* kDefaultRelayVersion = "1.3";
constexpr const char* kDefaultStreamVersion = "1.0";

// A copy of the device's point, taken under the monitor points' lock.
bool findPoint(ServiceRegistry& registry, const std::string& deviceId, hb::deviceList::MonitorInfo& point) {
    const auto points = registry.monitorPoints();
    std::shared_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    const auto hit = points->devices().find(deviceId);
    if (hit == points->devices().end()) return false;
    point = hit->second.monitor;
    return true;
}

// The versions the device is spoken to with, one place for every answer
// that carries them, so a pipe and a media session never disagree.
struct PointVersions {
    std::string stun;
    std::string relay;
    std::string stream;
};

PointVersions versionsOf(const hb::deviceList::MonitorInfo& point) {
    return {HalvoBizMediaDelegate::greatestVersion(point.p2pSupportVersions, kDefaultP2pVersion),
            HalvoBizMediaDelegate::greatestVersion(point.relaySupportVersions, kDefaultRelayVersion),
            HalvoBizMediaDelegate::greatestVersion(point.streamSupportVersions, kDefaultStreamVersion)};
}

int32_t deviceKindOf(const std::string& typeText) {
    if (typeText == "SURVEILLANCECAMERA") return kKindCamera;
    if (typeText == "NETWORKVIDEORECORDER") return kKindRecorder;
    return 0;
}

std::shared_ptr<hb::HalvoDeviceInfo> cachedDevice(const std::string& deviceId) {
    if (deviceId.empty()) return nullptr;
    return hb::HalvoDeviceInfoManager::instance().getCachedDevice(deviceId);
}

// The device that answers for a channel: its recorder for a camera on a
// recorder, else the device itself; and the channel number to ask it for.
std::shared_ptr<hb::HalvoDeviceInfo> answeringDevice(const std::shared_ptr<hb::HalvoDeviceInfo>& device,
                                                     int32_t channel, int32_t& answeringChannel) {
    answeringChannel = channel;
    if (!device->isChildOfParent()) return device;
    answeringChannel = device->getChannelId();
    return cachedDevice(device->getParentId());
}

// Whose login a device's media is opened with: a recorder's channel talks
// and signs in through its recorder, anything else with its own. No device
// when the one needed is not in the device information.
struct LoginSource {
    std::shared_ptr<hb::HalvoDeviceInfo> device;
    bool recorder = false;
};

LoginSource loginSourceOf(const std::string& deviceId, const hb::deviceList::MonitorInfo& point) {
    if (!point.parentId.empty() && point.parentId != "0") return {cachedDevice(point.parentId), true};
    return {cachedDevice(deviceId), false};
}

}  // namespace

HalvoBizMediaDelegate& HalvoBizMediaDelegate::instance() {
    static HalvoBizMediaDelegate delegate(ServiceRegistry::instance());
    return delegate;
}

HalvoBizMediaDelegate::HalvoBizMediaDelegate(ServiceRegistry& registry) : registry_(registry) {}

std::string HalvoBizMediaDelegate::greatestVersion(const std::vector<std::string>& versions,
                                                   const std::string& fallback) {
    if (versions.empty()) return fallback;
    return *std::max_element(versions.begin(), versions.end());
}

int32_t HalvoBizMediaDelegate::clampFishEyeDisplayMode(const std::string& deviceId) {
    const int mode = HalvoAppConfigManager::instance().fishEyeDisplayMode(deviceId);
    return mode >= 1 && mode <= 10 ? mode : kDefaultFishEyeMode;
}

bool HalvoBizMediaDelegate::getDevicePipeParams(const std::string& deviceId, knet::npm::NPMDevParam& params) {
    hb::deviceList::MonitorInfo point;
    if (!findPoint(registry_, deviceId, point)) return false;
    auto& record = params.deviceRecord;
    record.devId = deviceId;
    record.deviceId = deviceId;
    record.parentId = point.parentId;
    PointVersions versions = versionsOf(point);
    record.stunVersion = std::move(versions.stun);
    record.relayVersion = std::move(versions.relay);
    params.streamVersion = std::move(versions.stream);
    const LoginSource login = loginSourceOf(deviceId, point);
    if (login.device) {
        params.recorderTalk = login.recorder && login.device->supportsChannelTalk() ? 1 : 0;
        params.password = login.device->getPassword();
        params.userName = login.device->getUsername();
    }
    return true;
}

bool HalvoBizMediaDelegate::fillDeviceMediaInfo(const media::DeviceMediaID& item, media::DeviceMediaInfo& info) {
    using Info = media::DeviceMediaInfo;
    hb::deviceList::MonitorInfo point;
    if (!findPoint(registry_, item.deviceID, point)) return false;
    info.texts[Info::kTextDeviceId] = item.deviceID;
    info.texts[Info::kTextLogDeviceId] = item.deviceID;
    info.texts[Info::kTextParentId] = point.parentId.empty() ? "0" : point.parentId;
    info.deviceKind = deviceKindOf(point.deviceType);
    info.channelCount = static_cast<int32_t>(point.channelMonitorIds.size());
    const PointVersions versions = versionsOf(point);
    info.texts[Info::kTextStunVersion] = versions.stun;
    info.texts[Info::kTextRelayVersion] = versions.relay;
    // The stream version picks the session's media protocol (multipart,
    // multitrans); left empty, the device would be opened in plain HTTP
    // and a device that speaks only the newer protocols would show nothing.
    info.texts[Info::kTextStreamVersion] = versions.stream;
    info.texts[Info::kTextTalkVersion] = versions.stream;
    info.texts[Info::kTextDeviceModel] = point.deviceModel;
    if (const LoginSource login = loginSourceOf(item.deviceID, point); login.device) {
        info.userName = login.device->getUsername();
        info.password = login.device->getPassword();
    }
    // The players try only the connection kinds given here: without them a
    // device of the cloud could be reached by none.
    info.numbers[Info::kNumberPreviewNetwork] = point.previewVideoNetwork;
    info.numbers[Info::kNumberPlaybackNetwork] = point.playbackVideoNetwork;
    return true;
}

void HalvoBizMediaDelegate::fillAudioPermission(const std::string&, const std::vector<int32_t>&,
                                                media::AudioPermissionInfo&) {}

int32_t HalvoBizMediaDelegate::syncMasterChannel(const media::DeviceMediaID&, int32_t, bool) { return 0; }

bool HalvoBizMediaDelegate::getTalkAudioInfo(const std::string& deviceId, int32_t channel,
                                             media::TalkCapabilityInfo& info) {
    auto device = cachedDevice(deviceId);
    if (!device) return false;
    int32_t askedChannel = channel;
    auto answering = device;
    if (device->isChildOfParent()) {
        answering = cachedDevice(device->getParentId());
        if (!answering) return false;
    }
    info.supportsTalkAudio = answering->supportsAudioFeature2(askedChannel);
    const auto audio = answering->getAudioCapability(askedChannel);
    if (!audio || !audio->getCapabilitySuccess) return false;
    info.preferredSampleRates = audio->micSampleRates;
    info.supportedSampleRates = audio->speakerSampleRates;
    return true;
}

void HalvoBizMediaDelegate::fillTalkCapability(const media::DeviceMediaID& item, int32_t channel,
                                               media::TalkCapabilityInfo& capability) {
    getTalkAudioInfo(item.deviceID, channel, capability);
}

bool HalvoBizMediaDelegate::isPointOffline(const std::string& deviceId) {
    hb::deviceList::MonitorInfo point;
    return !findPoint(registry_, deviceId, point) || !point.isOnline;
}

bool HalvoBizMediaDelegate::isDeviceOffline(const media::DeviceMediaID& item, int32_t, bool) {
    return isPointOffline(item.deviceID);
}

bool HalvoBizMediaDelegate::getDisplayInfo(const std::string& deviceId, int32_t channel,
                                           media::DeviceDisplayInfo& info) {
    auto device = cachedDevice(deviceId);
    if (!device) return false;
    int32_t fishEyeChannel = channel;
    auto answering = answeringDevice(device, channel, fishEyeChannel);
    info.fishEyeSupported = answering && answering->supportsChannelFeature(fishEyeChannel);
    if (info.fishEyeSupported) {
        const auto snapshot = answering->getFishEyeSlot(fishEyeChannel).copyShared();
        info.fishEyeDisplayMode = clampFishEyeDisplayMode(deviceId);
        auto view = std::make_shared<kmedia::render::FishEyeDisplayInfo>();
        if (snapshot) {
            view->bCircle = snapshot->videoTypeCircle;
            view->bCenterCalibration = snapshot->centerCalibration != 0;
            view->fInvalidPixelRatio = snapshot->invalidPixelRatio;
            view->fCenterX = snapshot->circleCenterX;
            view->fCenterY = snapshot->circleCenterY;
            view->fRadius = snapshot->radius;
        }
        info.fishEye = std::move(view);
    }
    info.corridorMode = device->supportsCorridorMode(channel);
    if (const auto imageSwitch = device->getImageSwitch(channel)) info.imageSwitch = imageSwitch->switchMode;
    return true;
}

void HalvoBizMediaDelegate::fillDisplayInfo(const media::DeviceMediaID& item, int32_t channel,
                                            media::DeviceDisplayInfo& info) {
    getDisplayInfo(item.deviceID, channel, info);
}
