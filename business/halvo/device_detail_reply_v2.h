#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness {

// The "result" of the second version of the device-details call, as sent.
// Texts take JSON strings only and numbers any number or a flag; a value of
// another kind refuses the reply. An object member that holds something
// else, and a list element that is not an object, read as defaults.
struct DeviceDetailReplyV2 {
    struct Ipc {
        std::string deviceIndex;
        int32_t channel = 0;

        static constexpr auto fields = device::json::fieldList(
            device::json::field<device::json::StringOnly>("deviceIndex", &Ipc::deviceIndex),
            device::json::field("channel", &Ipc::channel));
    };

    struct ChannelInfo {
        std::string channelName;
        int32_t channelId = 0;
        std::string sensorType;
        std::string msgPush;

        static constexpr auto fields = device::json::fieldList(
            device::json::field<device::json::StringOnly>("channelName", &ChannelInfo::channelName),
            device::json::field("channelId", &ChannelInfo::channelId),
            device::json::field<device::json::StringOnly>("sensorType", &ChannelInfo::sensorType),
            device::json::field<device::json::StringOnly>("msgPush", &ChannelInfo::msgPush));
    };

    struct PreviewCapability {
        std::string multiSensor;
        // Read for its shape only; the detail does not carry it.
        std::vector<std::string> linkageSupportType;
        std::vector<ChannelInfo> channelInfoVos;

        static constexpr auto fields = device::json::fieldList(
            device::json::field<device::json::StringOnly>("multiSensor",
                                                          &PreviewCapability::multiSensor),
            device::json::field<device::json::ListOf<device::json::StringOnly>>(
                "linkageSupportType", &PreviewCapability::linkageSupportType),
            device::json::field("channelInfoVos", &PreviewCapability::channelInfoVos));
    };

    struct ExtendInfo {
        int32_t ipcNum = 0;
        int32_t channel = 0;
        std::string password;
        std::string protocol;
        std::vector<Ipc> ipcList;
        PreviewCapability previewCapability;

        static constexpr auto fields = device::json::fieldList(
            device::json::field("ipcNum", &ExtendInfo::ipcNum),
            device::json::field("channel", &ExtendInfo::channel),
            device::json::field<device::json::StringOnly>("password", &ExtendInfo::password),
            device::json::field<device::json::StringOnly>("protocol", &ExtendInfo::protocol),
            device::json::field("ipcList", &ExtendInfo::ipcList),
            device::json::field("previewCapability", &ExtendInfo::previewCapability));
    };

    std::string mac;
    std::string ip;
    std::string deviceName;
    std::string firmwareVer;
    std::string hardwareVer;
    std::string deviceModel;
    std::string parentId;
    int32_t deviceStatus = 1;
    ExtendInfo extendInfo;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("mac", &DeviceDetailReplyV2::mac),
        device::json::field<device::json::StringOnly>("ip", &DeviceDetailReplyV2::ip),
        device::json::field<device::json::StringOnly>("deviceName",
                                                      &DeviceDetailReplyV2::deviceName),
        device::json::field<device::json::StringOnly>("firmwareVer",
                                                      &DeviceDetailReplyV2::firmwareVer),
        device::json::field<device::json::StringOnly>("hardwareVer",
                                                      &DeviceDetailReplyV2::hardwareVer),
        device::json::field<device::json::StringOnly>("deviceModel",
                                                      &DeviceDetailReplyV2::deviceModel),
        device::json::field<device::json::StringOnly>("parentId", &DeviceDetailReplyV2::parentId),
        device::json::field("deviceStatus", &DeviceDetailReplyV2::deviceStatus),
        device::json::field("extendInfo", &DeviceDetailReplyV2::extendInfo));
};

}  // namespace kbusiness::HalvoBusiness
