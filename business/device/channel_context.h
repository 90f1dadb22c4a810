#pragma once

#include <memory>
#include <string>

#include "business/device/device_comm_param.h"

namespace kbusiness::device {

class DeviceInfo;

// The facts that decide whether a request's sections carry a channel prefix
// ("chn", a 1-based channel number, "_"): the device's kind (0 camera, 1
// recorder, 5 single-channel device), whether it is a multi-sensor camera,
// whether the request's channel is a stitched camera's close-up sub-channel
// on a recorder, whether the request is forwarded to the camera behind the
// channel, and the channel made 1-based (-1, the device itself, stays -1).
// The default is a device of kind 0 on channel 1: no prefix.
struct ChannelContext {
    int deviceType = 0;
    bool multiSensor = false;
    bool closeupSubChannel = false;
    bool forwarded = false;
    int channel = 1;
};

// The context of a request on `param`'s channel of `device`; the default
// context when either is missing. Reads the device through its own locked
// accessors, so it may run on any thread.
ChannelContext makeChannelContext(std::shared_ptr<DeviceCommParam> param,
                                  const std::shared_ptr<DeviceInfo>& device);

// "chn<N>_" when a recorder addresses one of its channels directly (N the
// channel), a multi-sensor camera its second or later sensor (N the
// channel), or a request is forwarded to the stitched camera behind a
// close-up channel (N 2); empty otherwise.
std::string makeChannelPrefix(const ChannelContext& context);

// `name` with the context's prefix in front, a leading "chn1_" of the name
// giving way to it; `name` unchanged when there is no prefix.
std::string makeChannelSectionName(const std::string& name, const ChannelContext& context);

// The two above on the context of `param` and `device`; with either missing,
// `name` unchanged and the empty prefix.
std::string makeChannelSectionNameFor(const std::string& name, std::shared_ptr<DeviceCommParam> param,
                                      const std::shared_ptr<DeviceInfo>& device);
std::string makeChannelPrefixFor(std::shared_ptr<DeviceCommParam> param,
                                 const std::shared_ptr<DeviceInfo>& device);

}  // namespace kbusiness::device
