#include "business/device/device_info.h"

#include <algorithm>

#include "business/device/audio_capability_fill.h"
#include "business/device/json/code_table.h"

namespace kbusiness::device {

namespace {

// strcasecmp over ASCII: <0, 0 or >0.
int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(json::lowerAscii(a[i]));
        const unsigned char y = static_cast<unsigned char>(json::lowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void DeviceInfo::setAudioCapability(const MicrophoneDescription& microphone, const SpeakerDescription& speaker,
                                    bool quickPlayUserDefine, bool quickPlaySystem, int64_t nvrAudioCapabilityValue,
                                    int channel) {
    if (isChannelRequestable(channel)) {
        if (auto ch = channelTable_.findChannel(channel))
            ch->setAudioCapability(microphone, speaker, quickPlayUserDefine, quickPlaySystem);
        return;
    }
    cache_.audioCapability.update([&](IPCAudioCapability& c) {
        c.nvrAudioCapabilityValue = nvrAudioCapabilityValue;
        fillAudioCapability(c, microphone, speaker, quickPlayUserDefine, quickPlaySystem);
    });
}

void DeviceInfo::setAudioCapabilityObject(std::shared_ptr<IPCAudioCapability> capability, int channel) {
    if (channel >= 0) {
        if (auto ch = channelTable_.findChannel(channel)) ch->setAudioCapabilityObject(std::move(capability));
        return;
    }
    cache_.audioCapability.store(std::move(capability));
}

void DeviceInfo::setFishEyeCapability(std::shared_ptr<FishEyeCapability> capability, int channel) {
    if (channel >= 0 && (isRecorder() || mainSaysMultiSensor())) {
        if (auto ch = channelTable_.findChannel(channel)) ch->setFishEyeCapability(std::move(capability));
        return;
    }
    cache_.fishEyeCapability.store(std::move(capability));
}

void DeviceInfo::setMainStreamCapability(const DevVideoCapability& capability, int channel) {
    if (auto ch = channelForRuleQ(channel)) {
        ch->setMainStreamCapability(capability, false);
        return;
    }
    cache_.mainStreamCapability.store(std::make_shared<DevVideoCapability>(capability));
}

void DeviceInfo::setMinorStreamCapability(const DevVideoCapability& capability, int channel) {
    if (auto ch = channelForRuleQ(channel)) {
        ch->setMinorStreamCapability(capability, false);
        return;
    }
    cache_.minorStreamCapability.store(std::make_shared<DevVideoCapability>(capability));
}

void DeviceInfo::setMainStreamInfo(const DevVideoInfo& info, int channel) {
    if (auto ch = channelForRuleQ(channel)) {
        ch->setMainStreamInfo(info);
        return;
    }
    records_.mainStreamInfo.store(std::make_shared<DevVideoInfo>(info));
}

void DeviceInfo::setMinorStreamInfo(const DevVideoInfo& info, int channel) {
    if (auto ch = channelForRuleQ(channel)) {
        ch->setMinorStreamInfo(info);
        return;
    }
    records_.minorStreamInfo.store(std::make_shared<DevVideoInfo>(info));
}

void DeviceInfo::setBatteryCapability(std::shared_ptr<BatteryCapability> c) { cache_.batteryCapability.store(std::move(c)); }
void DeviceInfo::setCloudCapability(std::shared_ptr<CloudCapability> c) { cache_.cloudCapability.store(std::move(c)); }
void DeviceInfo::setDetectionCapability(std::shared_ptr<DetectionCapability> c) {
    cache_.detectionCapability.store(std::move(c));
}
void DeviceInfo::setLowPowerCapability(std::shared_ptr<LowPowerCapability> c) {
    cache_.lowPowerCapability.store(std::move(c));
}
void DeviceInfo::setPirDetCapability(std::shared_ptr<PirDetCapability> c) { cache_.pirDetCapability.store(std::move(c)); }
void DeviceInfo::setSolarControllerCapability(std::shared_ptr<SolarControllerCapability> c) {
    cache_.solarControllerCapability.store(std::move(c));
}
void DeviceInfo::setSpeedScaleList(std::shared_ptr<std::vector<SpeedScale>> speeds) {
    cache_.speedScales.store(std::move(speeds));
}
void DeviceInfo::setExtraLongStorageInfo(std::shared_ptr<ExtraLongStorageInfo> info) {
    records_.extraLongStorageInfo.store(std::move(info));
}
void DeviceInfo::setWanStatus(std::shared_ptr<DevWanStatus> status) { records_.wanStatus.store(std::move(status)); }
void DeviceInfo::setSecondWanStatus(std::shared_ptr<DevWanStatus> status) { records_.wanStatus2.store(std::move(status)); }
void DeviceInfo::setWifiConnectInfo(std::shared_ptr<WifiConnectInfo> info) {
    records_.wifiConnectInfo.store(std::move(info));
}

// The copying setters publish a copy of the given value in place of the
// held record (see SharedRecord).
void DeviceInfo::setHarddiskCapability(const HarddiskCapabilityInfo& c) {
    cache_.harddiskCapability.store(std::make_shared<HarddiskCapabilityInfo>(c));
}
void DeviceInfo::setPlaybackCapability(const PlaybackCapability& c) {
    cache_.playbackCapability.store(std::make_shared<PlaybackCapability>(c));
}
void DeviceInfo::setLTEInfo(const LTEInfo& info) { records_.lteInfo.store(std::make_shared<LTEInfo>(info)); }
void DeviceInfo::setLTEInfoData(const LTEInfoData& data) {
    records_.lteInfoData.store(std::make_shared<LTEInfoData>(data));
}
void DeviceInfo::setClockInfo(const ClockInfo& clock) { records_.clockInfo.store(std::make_shared<ClockInfo>(clock)); }
void DeviceInfo::setMultiSensorLinkages(const std::vector<MultiSensorLinkage>& linkages) {
    multiSensorLinkages_.store(std::make_shared<std::vector<MultiSensorLinkage>>(linkages));
}

void DeviceInfo::setPowerModeList(const std::vector<DayPlan>& plans) {
    cache_.lowPowerCapability.update([&](LowPowerCapability& c) { c.powerModeList = plans; });
}

void DeviceInfo::setMultiSensorLinkageEnabled(int linkageType, int linkageNumber, bool enabled) {
    // The list holds the linkages of one type; a change of another type's
    // linkage is not for it.
    auto change = [&](std::vector<MultiSensorLinkage>& list) {
        if (list.empty() || list.front().type != linkageType) return false;
        for (MultiSensorLinkage& entry : list) {
            if (entry.index == linkageNumber) {
                entry.enabled = enabled;
                return true;
            }
        }
        return false;
    };
    auto current = multiSensorLinkages_.load();
    if (!current) return;
    std::vector<MultiSensorLinkage> probe = *current;
    if (!change(probe)) return;
    multiSensorLinkages_.updateExisting([&](std::vector<MultiSensorLinkage>& list) { change(list); });
}

int DeviceInfo::compareStreamSupportVersion(const std::string& version) {
    const std::vector<std::string> versions =
        deviceLevelSlot().readListWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->vstrStreamSupportVersion; });
    bool equal = false;
    for (const std::string& entry : versions) {
        const int c = compareNoCase(entry, version);
        if (c > 0) return 1;
        if (c == 0) equal = true;
    }
    return equal ? 0 : -1;
}

bool DeviceInfo::supportsSmartWhiteLamp(int channel) {
    if (!isRecorder() || channel < 0)
        return getImageCapabilityFlag(channel) != 0 && (getImageList(channel) & 0x8) != 0;
    auto ch = channelTable_.findChannel(channel);
    return hasChannelCapability(channel, kCapWhiteLamp) && ch && ch->supportsSmartWhiteLamp();
}

bool DeviceInfo::supportsSupplementLamp(int channel) {
    if (!isRecorder() || channel < 0)
        return getImageCapabilityFlag(channel) != 0 && (getImageList(channel) & 0x4) != 0;
    auto ch = channelTable_.findChannel(channel);
    return hasChannelCapability(channel, kCapWhiteLamp) && ch && ch->supportsSupplementLamp();
}

}  // namespace kbusiness::device
