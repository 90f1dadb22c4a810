#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness {

// The "result" of the first version of the device-details call, as sent.
// Texts take JSON strings only and numbers any number or a flag; a value of
// another kind refuses the reply.
struct DeviceDetailReplyV1 {
    struct Ipc {
        int32_t channel = 0;
        std::string devId;
        std::string deviceName;

        static constexpr auto fields = device::json::fieldList(
            device::json::field("channel", &Ipc::channel),
            device::json::field<device::json::StringOnly>("devId", &Ipc::devId),
            device::json::field<device::json::StringOnly>("deviceName", &Ipc::deviceName));
    };

    std::string ethernet;
    std::string ip;
    std::string password;
    std::string protocol;
    std::string deviceName;
    std::string firmVersion;
    std::string hardVersion;
    std::string deviceModel;
    std::string parentId;
    std::string deviceType;
    int32_t channel = 0;
    int32_t deviceStatus = 1;
    int32_t ipcNum = 0;
    std::vector<Ipc> ipcList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("ethernet", &DeviceDetailReplyV1::ethernet),
        device::json::field<device::json::StringOnly>("ip", &DeviceDetailReplyV1::ip),
        device::json::field<device::json::StringOnly>("password", &DeviceDetailReplyV1::password),
        device::json::field<device::json::StringOnly>("protocol", &DeviceDetailReplyV1::protocol),
        device::json::field<device::json::StringOnly>("deviceName",
                                                      &DeviceDetailReplyV1::deviceName),
        device::json::field<device::json::StringOnly>("firmVersion",
                                                      &DeviceDetailReplyV1::firmVersion),
        device::json::field<device::json::StringOnly>("hardVersion",
                                                      &DeviceDetailReplyV1::hardVersion),
        device::json::field<device::json::StringOnly>("deviceModel",
                                                      &DeviceDetailReplyV1::deviceModel),
        device::json::field<device::json::StringOnly>("parentId", &DeviceDetailReplyV1::parentId),
        device::json::field<device::json::StringOnly>("deviceType",
                                                      &DeviceDetailReplyV1::deviceType),
        device::json::field("channel", &DeviceDetailReplyV1::channel),
        device::json::field("deviceStatus", &DeviceDetailReplyV1::deviceStatus),
        device::json::field("ipcNum", &DeviceDetailReplyV1::ipcNum),
        device::json::field("ipcList", &DeviceDetailReplyV1::ipcList));
};

}  // namespace kbusiness::HalvoBusiness
