#include "business/halvo/halvo_device_info.h"

#include <cctype>
#include <string_view>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/channel_info.h"
#include "business/device/device_util.h"

namespace kbusiness::HalvoBusiness {

HalvoDeviceInfo::HalvoDeviceInfo(const std::string& deviceId, const std::string& parentId, int32_t channel,
                                 int32_t typeCode)
    : DeviceInfo(deviceId), parentId_(parentId), channelId_(channel) {
    const auto [kind, code] = device::DeviceUtil::deviceKindFromCode(typeCode);
    setSubType(code);
    setDeviceType(kind);
}

HalvoDeviceInfo::HalvoDeviceInfo(const std::string& deviceId) : DeviceInfo(deviceId), channelId_(-1) {}

HalvoDeviceInfo& HalvoDeviceInfo::operator=(const HalvoDeviceInfo& other) {
    if (this == &other) return *this;
    setParentId(other.getParentId());
    channelId_.store(other.channelId_.load());
    const auto children = other.channelChildren_.load();
    channelChildren_.store(children ? std::make_shared<ChannelChildren>(*children) : nullptr);
    const auto basic = other.basicChannelInfo_.load();
    basicChannelInfo_.store(basic ? std::make_shared<HalvoBasicChannelInfo>(*basic) : nullptr);
    DeviceInfo::operator=(other);
    return *this;
}

std::string HalvoDeviceInfo::getParentId() const {
    std::lock_guard<std::mutex> hold(parentMutex_);
    return parentId_;
}

void HalvoDeviceInfo::setParentId(const std::string& parentId) {
    std::lock_guard<std::mutex> hold(parentMutex_);
    parentId_ = parentId;
}

std::string HalvoDeviceInfo::getChannelChildId(int32_t channel) const {
    auto children = channelChildren_.load();
    if (!children) return {};
    auto found = children->find(channel);
    return found == children->end() ? std::string() : found->second;
}

void HalvoDeviceInfo::setChannelChildId(int32_t channel, const std::string& childId) {
    if (channel < 0) return;
    channelChildren_.update([&](ChannelChildren& children) { children[channel] = childId; });
}

}  // namespace kbusiness::HalvoBusiness

namespace kbusiness::HalvoBusiness {

namespace {

bool equalsIgnoringCase(const std::string& text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// Position n (1-based) of a capability text is "1"; a shorter text reads
// as false.
bool capabilityAt(const std::string& text, size_t position) {
    return text.size() >= position && text[position - 1] == '1';
}

}  // namespace

bool HalvoDeviceInfo::isChildOfParent() {
    if (getDeviceType() != device::kKindCamera) return false;
    const std::string parent = getParentId();
    return !parent.empty() && parent != "0";
}

bool HalvoDeviceInfo::isOwnBrand() {
    if (getDeviceType() != device::kKindCamera) return true;
    const std::string parent = getParentId();
    if (parent.empty() || parent == "0") return true;
    auto basic = basicChannelInfo_.load();
    if (!basic) return false;
    for (std::string_view brand : device::kOwnBrands) {
        if (equalsIgnoringCase(basic->manufacturers, brand)) return true;
    }
    return false;
}

bool HalvoDeviceInfo::isLoadedFor(int32_t purpose) const {
    std::lock_guard<std::mutex> hold(loadedMutex_);
    auto found = loadedFor_.find(purpose);
    return found != loadedFor_.end() && found->second;
}

void HalvoDeviceInfo::setLoadedFor(int32_t purpose, bool loaded) {
    std::lock_guard<std::mutex> hold(loadedMutex_);
    loadedFor_[purpose] = loaded;
}

bool HalvoDeviceInfo::supportsPanoramaStitchCloseup() const {
    auto basic = basicChannelInfo_.load();
    return basic && basic->supportPanoramaStitchCloseup;
}

bool HalvoDeviceInfo::isStitchCloseupChannel(int channel) {
    if (getDeviceType() == device::kKindRecorder && channel >= 0) return DeviceInfo::isStitchCloseupChannel(channel);
    return getBasicChannelInfo()->isStitchCloseupSubChannel;
}

void HalvoDeviceInfo::copyFromParentChannel(const std::shared_ptr<device::DeviceInfo>& parent, int part) {
    if (!parent) return;
    auto channel = parent->getChannelTable().findChannel(getChannelId());
    if (!channel) return;
    std::lock_guard<std::mutex> hold(getOperationMutex());
    switch (part) {
        case 0: {
            auto spec = channel->getModuleSpecSlot().copyShared();
            if (spec) getModuleSpecSlot(-1).store(std::move(spec));
            break;
        }
        case 1: {
            auto base = channel->baseInfo();
            const device::ChannelBaseInfo info = base ? *base : device::ChannelBaseInfo();
            const bool closeupSub = channel->isStitchCloseupSubChannel();
            basicChannelInfo_.update([&](HalvoBasicChannelInfo& basic) {
                basic.manufacturers = info.manufacturers;
                basic.state = info.state;
                basic.isStitchCloseupSubChannel = closeupSub;
                basic.supportPanoramaStitchCloseup = info.supportPanoramaStitchCloseup;
            });
            break;
        }
        case 2: {
            // The same records as the recorder's channel, not copies; a
            // record the channel lacks leaves the camera's own.
            const device::ChannelRecords& records = channel->records();
            if (auto c = records.imageCapability.load()) setImageCapability(c, -1);
            if (auto c = records.imageSwitch.load()) setImageSwitch(c, -1);
            if (auto c = records.ptzCapability.load()) setPtzCapability(c, -1);
            if (auto c = records.audioCapability.load()) setAudioCapabilityObject(c, -1);
            if (auto c = records.motorCapability.load()) setMotorCapability(c, -1);
            if (auto c = channel->getFishEyeCapability()) setFishEyeCapability(c, -1);
            break;
        }
        case 3: {
            auto base = channel->baseInfo();
            const std::string text = base ? base->capability : std::string();
            if (text.empty()) break;
            device::BasicInfoDevComm::storeModuleSpec(
                getModuleSpecSlot(-1), [&](std::shared_ptr<device::DeviceModuleSpec> spec) {
                    spec->motor = capabilityAt(text, 16);
                    spec->ptz = capabilityAt(text, 8);
                    spec->imageCapability = capabilityAt(text, 1);
                    spec->osdCapability = capabilityAt(text, 3);
                    spec->audio = (capabilityAt(text, 9) ? 2 : 0) + (capabilityAt(text, 31) ? 1 : 0);
                });
            break;
        }
        default: break;
    }
}

}  // namespace kbusiness::HalvoBusiness
