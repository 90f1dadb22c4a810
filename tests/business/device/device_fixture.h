#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "business/device/device_info.h"

// Builders for DeviceInfo states, shared by the device model's tests.
namespace devicetest {

using namespace kbusiness::device;

inline std::shared_ptr<DeviceInfo> makeDevice(int kind, int subType = 0) {
    auto device = std::make_shared<DeviceInfo>("dev-1");
    device->setDeviceType(kind);
    device->setSubType(subType);
    return device;
}

inline std::shared_ptr<DeviceModuleSpec> makeSpec(const std::function<void(DeviceModuleSpec&)>& fill) {
    auto spec = std::make_shared<DeviceModuleSpec>();
    fill(*spec);
    return spec;
}

inline void setMainSpec(DeviceInfo& device, const std::function<void(DeviceModuleSpec&)>& fill) {
    device.setMainModuleSpec(makeSpec(fill));
}

// A device of `kind`, multi-sensor or not by its main module, with one
// channel (0).
inline std::shared_ptr<DeviceInfo> makeOneChannelDevice(int kind, bool multiSensor) {
    auto device = makeDevice(kind);
    setMainSpec(*device, [&](DeviceModuleSpec& s) { s.supportMultiSensor = multiSensor; });
    device->ensureChannelCount(1);
    return device;
}

// A capability text with '1' at the given 1-based positions.
inline std::string capabilityWith(std::initializer_list<int> positions, size_t length = 32) {
    std::string text(length, '0');
    for (int p : positions) text[size_t(p - 1)] = '1';
    return text;
}

inline std::shared_ptr<ChannelInfo> channel(DeviceInfo& device, int id) {
    return device.getChannelTable().findChannel(id);
}

}  // namespace devicetest
