#include "business/device/device_info.h"

#include <algorithm>

#include "util/log/log.h"

namespace kbusiness::device {

namespace {

// A device reports at most this many channels; a larger count (a faulty or
// hostile max_channels) is cut here rather than allocated.
constexpr int kMaxChannels = 256;

const char* const kLogTag = "DeviceInfo";

}  // namespace

DeviceInfo::DeviceInfo(const std::string& deviceId) : deviceId_(deviceId) {}

DeviceInfo::~DeviceInfo() = default;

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
