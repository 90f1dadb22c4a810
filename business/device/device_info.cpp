#include "business/device/device_info.h"

#include <algorithm>

#include "util/log/log.h"

namespace kbusiness::device {

namespace {

// A device reports at most this many channels; a larger count (a faulty or
// hostile max_channels) is cut here rather than allocated.
constexpr int kMaxChannels = 256;

const char* const kLogTag = "DeviceInfo";

// A record of the capability cache: the target gets its own copy of the
// source's record (or nothing when the source has none), so a later change
// on either device never shows through on the other.
template <class T>
void copyRecord(SharedRecord<T>& target, const SharedRecord<T>& source) {
    auto record = source.load();
    target.store(record ? std::make_shared<T>(*record) : nullptr);
}

// A record that is never changed once published can be shared as it is.
template <class T>
void shareRecord(SharedRecord<T>& target, const SharedRecord<T>& source) {
    target.store(source.load());
}

// The copy is taken under the source's shared lock and stored under the
// target's exclusive lock, one after the other: never both locks at once.
// Holders of the target's former record keep the old values.
template <class T>
void copySlot(GuardedPtr<T>& target, const GuardedPtr<T>& source) {
    target.store(source.copyShared());
}

template <class T>
void copyFlag(std::atomic<T>& target, const std::atomic<T>& source) {
    target.store(source.load());
}

void copyCapabilityCache(DeviceCapabilityCache& target, const DeviceCapabilityCache& source) {
    copyRecord(target.motorCapability, source.motorCapability);
    copyRecord(target.imageCapability, source.imageCapability);
    copyRecord(target.audioCapability, source.audioCapability);
    copyRecord(target.ptzCapability, source.ptzCapability);
    copyRecord(target.smartDetectionCapability, source.smartDetectionCapability);
    copyRecord(target.peopleDetectionCapability, source.peopleDetectionCapability);
    copyRecord(target.mainStreamCapability, source.mainStreamCapability);
    copyRecord(target.minorStreamCapability, source.minorStreamCapability);
    copyRecord(target.osdCapability, source.osdCapability);
    copySlot(target.fishEyeCapability, source.fishEyeCapability);
    copyRecord(target.linkageCapability, source.linkageCapability);
    copyRecord(target.smartMsgPushCapability, source.smartMsgPushCapability);
    copyRecord(target.alarmAudioTypeCapability, source.alarmAudioTypeCapability);
    copyRecord(target.aiEnhanceCapability, source.aiEnhanceCapability);
    copyRecord(target.speedScales, source.speedScales);
    copyRecord(target.lowPowerCapability, source.lowPowerCapability);
    copyRecord(target.detectionCapability, source.detectionCapability);
    copyRecord(target.batteryCapability, source.batteryCapability);
    copyRecord(target.solarControllerCapability, source.solarControllerCapability);
    copyRecord(target.harddiskCapability, source.harddiskCapability);
    copyRecord(target.cloudCapability, source.cloudCapability);
    copyRecord(target.playbackCapability, source.playbackCapability);
    target.lteCapabilityFlags = source.lteCapabilityFlags;  // both operation mutexes held
    copyRecord(target.pirDetCapability, source.pirDetCapability);
    copyRecord(target.newVideoCapability, source.newVideoCapability);
}

void shareDeviceRecords(DeviceRecords& target, const DeviceRecords& source) {
    shareRecord(target.imageSwitch, source.imageSwitch);
    shareRecord(target.imageOption, source.imageOption);
    shareRecord(target.deviceSetting, source.deviceSetting);
    shareRecord(target.clockInfo, source.clockInfo);
    shareRecord(target.micAudioConfig, source.micAudioConfig);
    shareRecord(target.speakerAudioConfig, source.speakerAudioConfig);
    shareRecord(target.mainStreamInfo, source.mainStreamInfo);
    shareRecord(target.minorStreamInfo, source.minorStreamInfo);
    shareRecord(target.solarBatteryStatus, source.solarBatteryStatus);
    shareRecord(target.ipcBatteryStatus, source.ipcBatteryStatus);
    shareRecord(target.wanStatus, source.wanStatus);
    shareRecord(target.wanStatus2, source.wanStatus2);
    shareRecord(target.wifiConnectInfo, source.wifiConnectInfo);
    shareRecord(target.lteInfo, source.lteInfo);
    shareRecord(target.lteInfoData, source.lteInfoData);
    shareRecord(target.upgradeInfo, source.upgradeInfo);
    shareRecord(target.newFirmwareInfo, source.newFirmwareInfo);
    shareRecord(target.plugins, source.plugins);
    shareRecord(target.marketPlugins, source.marketPlugins);
    shareRecord(target.aiStoreDevInfo, source.aiStoreDevInfo);
    shareRecord(target.extraLongStorageInfo, source.extraLongStorageInfo);
}

// The two device lists are read and written under the operation mutexes,
// which the caller holds for both devices.
void copyNvrChannelManager(NvrChannelManagerState& target, const NvrChannelManagerState& source) {
    copyFlag(target.encodeAdapt, source.encodeAdapt);
    copyFlag(target.smartCodec, source.smartCodec);
    target.deviceList = source.deviceList;
    target.deviceList2 = source.deviceList2;
    copyRecord(target.simpleMode, source.simpleMode);
    shareRecord(target.ipcActivation, source.ipcActivation);
}

}  // namespace

DeviceInfo::DeviceInfo(const std::string& deviceId) : deviceId_(deviceId) {}

DeviceInfo::~DeviceInfo() = default;

std::string DeviceInfo::getDeviceId() const {
    std::lock_guard<std::mutex> lock(deviceIdMutex_);
    return deviceId_;
}

DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) {
    if (this == &other) return *this;
    std::scoped_lock operations(operationMutex_, other.operationMutex_);

    std::string id = other.getDeviceId();
    {
        std::lock_guard<std::mutex> lock(deviceIdMutex_);
        deviceId_.swap(id);
    }
    shareRecord(baseInfo_, other.baseInfo_);
    copySlot(mainModuleSpec_, other.mainModuleSpec_);
    copySlot(multiSensorModuleSpec_, other.multiSensorModuleSpec_);
    copySlot(wholeDeviceModuleSpec_, other.wholeDeviceModuleSpec_);
    copyCapabilityCache(cache_, other.cache_);

    auto replaced = channelTable_.replaceAll(other.channelTable_.entries());
    for (auto& channel : replaced) {
        const bool kept = std::find(replacedChannels_.begin(), replacedChannels_.end(), channel) != replacedChannels_.end();
        if (!kept) replacedChannels_.push_back(std::move(channel));
    }

    shareRecord(recordPlan_, other.recordPlan_);
    shareRecord(storageSetting_, other.storageSetting_);
    shareRecord(sdCards_, other.sdCards_);
    copyFlag(supportMultiChannelRule_, other.supportMultiChannelRule_);
    copyFlag(customAreaCompensation_, other.customAreaCompensation_);
    copyFlag(skipMacCheck_, other.skipMacCheck_);
    copyFlag(multiSensorModes_, other.multiSensorModes_);
    shareRecord(multiSensorLinkages_, other.multiSensorLinkages_);
    shareRecord(connectUpdateInfo_, other.connectUpdateInfo_);
    copyFlag(capabilityFlag_, other.capabilityFlag_);
    copyFlag(activated_, other.activated_);
    copyNvrChannelManager(nvrChannelManager_, other.nvrChannelManager_);
    shareRecord(wlanApInfo_, other.wlanApInfo_);
    shareDeviceRecords(records_, other.records_);
    return *this;
}

bool DeviceInfo::isStitchCloseupChannel(int channel) {
    if (channel < 0 || !isRecorder()) return false;
    auto ch = channelTable_.findChannel(channel);
    return ch && ch->isStitchCloseupSubChannel();
}

bool DeviceInfo::mainSaysMultiSensor() {
    return mainModuleSpec_.testWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->supportMultiSensor; });
}

GuardedPtr<DeviceModuleSpec>& DeviceInfo::getModuleSpecSlot(int channel) {
    if (channel < 0) {
        if (supportMultiChannelRule_.load()) return wholeDeviceModuleSpec_;
        if (mainSaysMultiSensor()) return multiSensorModuleSpec_;
        return mainModuleSpec_;
    }
    // The channel's slot outlives the shared pointer dropped here: channels
    // are never removed while the device lives.
    auto ch = channelTable_.findChannel(channel);
    return ch ? ch->getModuleSpecSlot() : mainModuleSpec_;
}

GuardedPtr<DeviceModuleSpec>& DeviceInfo::deviceLevelSlot() {
    if (supportMultiChannelRule_.load()) return wholeDeviceModuleSpec_;
    if (mainSaysMultiSensor()) return multiSensorModuleSpec_;
    return mainModuleSpec_;
}

void DeviceInfo::initChannels() { ensureChannelCount(getMaxChannelNum()); }

void DeviceInfo::ensureChannelCount(int count) {
    if (count > kMaxChannels) {
        kutil::Log::print(4, kLogTag, "Too many device channel\n");
        count = kMaxChannels;
    }
    const int size = channelTable_.size();
    if (size >= 1 && size >= count) return;
    for (int p = std::max(size, 0); p < count; ++p) {
        auto channel = std::make_shared<ChannelInfo>();
        channel->setChannelId(p);
        channelTable_.append(std::move(channel));
    }
}

int DeviceInfo::getDefaultChannel(int channel) {
    if (getDeviceType() != kKindRecorder || channel < 0) {
        const int32_t modes = multiSensorModes_.load();
        const int wanted = (modes & kModePanoramaStitchCloseup) ? 2 : (modes & kModePanoramaCloseup) ? 0 : -1;
        const int count = channelTable_.size();
        for (int id = 0; id < count; ++id) {
            auto ch = channelTable_.findChannel(id);
            if (!ch) continue;
            if (wanted < 0) return id;
            auto base = ch->baseInfo();
            if (base && base->channelType == wanted) return id;
        }
        return 0;
    }
    auto ch = channelTable_.findChannel(channel);
    if (!ch) return 0;
    auto base = ch->baseInfo();
    return base && base->supportPanoramaStitchCloseup ? base->mainChannel - 1 : 0;
}

int DeviceInfo::resolveChannelIndex(int channel) {
    return supportMultiChannelRule_.load() && channel < 0 ? getDefaultChannel(-1) : channel;
}

std::shared_ptr<HarddiskEachdayStorage> DeviceInfo::getEachdayStorage() const {
    auto s = storageSetting_.load();
    return s ? s->eachdayStorage : nullptr;
}

std::pair<int32_t, int32_t> DeviceInfo::getHarddiskExtend() const {
    auto s = storageSetting_.load();
    return s ? s->hdExtend : std::pair<int32_t, int32_t>(0, 0);
}

int DeviceInfo::isHarddiskQuotaOpen() const {
    auto s = storageSetting_.load();
    return s && s->recordControl ? s->recordControl->diskManageModel : 0;
}

std::shared_ptr<std::vector<DeviceUSBDiskInfo>> DeviceInfo::getUsbDisks() const {
    auto s = storageSetting_.load();
    return s ? s->usbDisks : nullptr;
}

}  // namespace kbusiness::device
