#include "business/halvo/halvo_device_info.h"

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
