#include "business/device/device_info.h"

#include "business/device/device_util.h"

namespace kbusiness::device {

namespace {

// The settings record that answers for `channel`: the channel's own when
// the channel is 0 or more and exists, else the device's.
SharedRecord<IPCDeviceSetting>& settingRecordOf(DeviceChannelTable& table, DeviceRecords& device, int channel) {
    if (channel >= 0) {
        // The channel, and so its record member, lives as long as the device.
        if (auto ch = table.findChannel(channel)) return ch->records().deviceSetting;
    }
    return device.deviceSetting;
}

}  // namespace

#define HALVO_BASE_TEXT(getter, member)                     \
    std::string DeviceInfo::getter() const {                \
        auto b = baseInfo_.load();                          \
        return b ? b->member : std::string();               \
    }
HALVO_BASE_TEXT(getAlias, alias)
HALVO_BASE_TEXT(getNameForNVD, devNameForNVD)
HALVO_BASE_TEXT(getAddress, address)
HALVO_BASE_TEXT(getMac, mac)
HALVO_BASE_TEXT(getPassword, password)
HALVO_BASE_TEXT(getQrCode, qrCode)
HALVO_BASE_TEXT(getFirmwareVersion, firmwareVersion)
HALVO_BASE_TEXT(getHardwareVersion, hardwareVersion)
HALVO_BASE_TEXT(getDeviceModel, deviceModel)
#undef HALVO_BASE_TEXT

uint32_t DeviceInfo::getPort() const {
    auto b = baseInfo_.load();
    return b ? b->port : 80;
}

std::string DeviceInfo::getUsername() { return getBaseInfo()->username; }
std::string DeviceInfo::getToken() { return getBaseInfo()->token; }
int DeviceInfo::getDeviceType() { return getBaseInfo()->type; }
int DeviceInfo::getDeviceSubType() { return getBaseInfo()->subType; }
int DeviceInfo::getStatusFlag(int item) { return DeviceUtil::getStateItem(getBaseInfo()->state, item); }
bool DeviceInfo::isStatusFlagSet(int item) { return getStatusFlag(item) == 1; }

bool DeviceInfo::isTrusteeDevice(int accessKind) {
    if (accessKind != 0) return false;
    auto b = baseInfo_.load();
    return b && DeviceUtil::getStateItem(b->state, 0) != -1 && b->isTrustee;
}

bool DeviceInfo::isSharerDevice(int accessKind) {
    if (accessKind != 0) return false;
    auto b = baseInfo_.load();
    return b && DeviceUtil::getStateItem(b->state, 0) != -1 && b->isSharer != 0;
}

bool DeviceInfo::isActivated() {
    auto b = getBaseInfo();
    if (b->type == kKindCamera) return b->activateStatus > 0;
    return activated_.load();
}

bool DeviceInfo::isModuleSpecUnsupported(int channel) {
    if (getDeviceType() != kKindRecorder || channel < 0) return getBaseInfo()->notSupportModuleSpec;
    auto ch = channelTable_.findChannel(channel);
    if (!ch) return true;
    auto b = ch->baseInfo();
    return !b || b->notSupportModuleSpecProtocol;
}

int DeviceInfo::getChannelSubType(int channel) {
    if (channel < 0) return getDeviceSubType();
    auto ch = channelTable_.findChannel(channel);
    auto b = ch ? ch->baseInfo() : nullptr;
    return b ? b->devSubType : -1;
}

#define HALVO_BASE_SETTER(setter, type, member)                                  \
    void DeviceInfo::setter(type value) {                                        \
        baseInfo_.update([&](DeviceBaseInfo& b) { b.member = value; });          \
    }
HALVO_BASE_SETTER(setAlias, const std::string&, alias)
HALVO_BASE_SETTER(setNameForNVD, const std::string&, devNameForNVD)
HALVO_BASE_SETTER(setAddress, const std::string&, address)
HALVO_BASE_SETTER(setMac, const std::string&, mac)
HALVO_BASE_SETTER(setUsername, const std::string&, username)
HALVO_BASE_SETTER(setPassword, const std::string&, password)
HALVO_BASE_SETTER(setFirmwareVersion, const std::string&, firmwareVersion)
HALVO_BASE_SETTER(setHardwareVersion, const std::string&, hardwareVersion)
HALVO_BASE_SETTER(setDeviceModel, const std::string&, deviceModel)
HALVO_BASE_SETTER(setToken, const std::string&, token)
HALVO_BASE_SETTER(setDeviceType, int, type)
HALVO_BASE_SETTER(setSubType, int, subType)
#undef HALVO_BASE_SETTER

void DeviceInfo::setSupportAIPluginRemoteUpgrade(bool supported) {
    baseInfo_.updateExisting([&](DeviceBaseInfo& b) { b.supportAIPluginRemoteUpgrade = supported; });
}

void DeviceInfo::setStatusFlag(int value, int item) {
    baseInfo_.update([&](DeviceBaseInfo& b) { DeviceUtil::setStateItem(b.state, value, item); });
}

void DeviceInfo::setBaseInfo(const DeviceBaseInfo& info) { baseInfo_.store(std::make_shared<DeviceBaseInfo>(info)); }

void DeviceInfo::setModuleSpecSupported(bool supported, int channel) {
    if (getDeviceType() != kKindRecorder || channel < 0) {
        baseInfo_.update([&](DeviceBaseInfo& b) { b.notSupportModuleSpec = !supported; });
        return;
    }
    if (auto ch = channelTable_.findChannel(channel))
        ch->updateBaseInfo([&](ChannelBaseInfo& b) { b.notSupportModuleSpecProtocol = !supported; });
}

void DeviceInfo::setChannelName(int channel, const std::string& name) {
    const bool perChannel = channel >= 0 && (isRecorder() || mainSaysMultiSensor());
    if (!perChannel) {
        setAlias(name);
        return;
    }
    if (auto ch = channelTable_.findChannel(channel)) {
        ch->updateBaseInfo([&](ChannelBaseInfo& b) {
            b.name = name;
            b.channelNameForUI = DeviceUtil::makeChannelName(channel, name, b.isActive);
        });
    }
}

void DeviceInfo::setSimpleMode(const LumWSimpleMode& mode) {
    nvrChannelManager_.simpleMode.store(std::make_shared<LumWSimpleMode>(mode));
}

void DeviceInfo::setIpcActivation(const IpcActivationInfo& activation) {
    nvrChannelManager_.ipcActivation.store(std::make_shared<IpcActivationInfo>(activation));
}

void DeviceInfo::setSettingFlag(bool flag, int channel) {
    settingRecordOf(channelTable_, records_, channel).update([&](IPCDeviceSetting& s) { s.mediaEncrypt = flag; });
}

void DeviceInfo::setLoopRecordEnabled(int value, int channel) {
    settingRecordOf(channelTable_, records_, channel).update([&](IPCDeviceSetting& s) { s.loopRecord = value; });
}

std::shared_ptr<IPCDeviceSetting> DeviceInfo::getSettingRecord(int channel) {
    return settingRecordOf(channelTable_, records_, channel).getOrCreate();
}

}  // namespace kbusiness::device
