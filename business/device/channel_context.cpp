#include "business/device/channel_context.h"

#include <string_view>
#include <utility>

#include "business/device/device_info.h"

namespace kbusiness::device {

namespace {

constexpr std::string_view kFirstChannelPrefix = "chn1_";
// The close-up sensor of a stitched camera is its second.
constexpr int kCloseupSensor = 2;

}  // namespace

ChannelContext makeChannelContext(std::shared_ptr<DeviceCommParam> param,
                                  const std::shared_ptr<DeviceInfo>& device) {
    ChannelContext context;
    if (!param || !device) return context;
    context.deviceType = device->getDeviceType();
    context.multiSensor = device->isMultiSensor(-1);
    context.closeupSubChannel = device->isStitchCloseupChannel(param->channel);
    context.forwarded = param->channelMode;
    context.channel = param->channel >= 0 ? param->channel + 1 : param->channel;
    return context;
}

std::string makeChannelPrefix(const ChannelContext& context) {
    const bool recorderChannel = context.deviceType == kKindRecorder && context.channel > 0 && !context.forwarded;
    const bool laterSensor = context.multiSensor && context.channel > 1;
    const bool closeup = context.forwarded && context.closeupSubChannel;
    if (!recorderChannel && !laterSensor && !closeup) return std::string();
    return "chn" + std::to_string(closeup ? kCloseupSensor : context.channel) + "_";
}

std::string makeChannelSectionName(const std::string& name, const ChannelContext& context) {
    std::string prefix = makeChannelPrefix(context);
    if (prefix.empty()) return name;
    const std::string_view rest = std::string_view(name).substr(0, kFirstChannelPrefix.size()) == kFirstChannelPrefix
                                      ? std::string_view(name).substr(kFirstChannelPrefix.size())
                                      : std::string_view(name);
    prefix.append(rest);
    return prefix;
}

std::string makeChannelSectionNameFor(const std::string& name, std::shared_ptr<DeviceCommParam> param,
                                      const std::shared_ptr<DeviceInfo>& device) {
    if (!param || !device) return name;
    return makeChannelSectionName(name, makeChannelContext(std::move(param), device));
}

std::string makeChannelPrefixFor(std::shared_ptr<DeviceCommParam> param,
                                 const std::shared_ptr<DeviceInfo>& device) {
    if (!param || !device) return std::string();
    return makeChannelPrefix(makeChannelContext(std::move(param), device));
}

}  // namespace kbusiness::device
