#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/halvo/halvo_channel_detail.h"
#include "business/halvo/halvo_ipc_entry.h"

namespace kbusiness::HalvoBusiness {

// What the management platform's device-details call tells of one device,
// flattened from either version of its reply. A plain value.
struct HalvoDeviceDetail {
    std::string mac;
    std::string ip;
    std::string password;
    std::string protocol;
    std::string deviceName;
    std::string firmwareVersion;
    std::string hardwareVersion;
    std::string deviceModel;
    std::string parentId;
    // Only the first version of the reply names the kind.
    std::string deviceType;
    // The cameras behind a recorder.
    std::vector<HalvoIpcEntry> ipcList;
    // The sensors of a multi-sensor camera (second version only).
    std::vector<HalvoChannelDetail> channelInfos;
    int32_t channel = 0;
    int32_t deviceStatus = 1;
    int32_t ipcNum = 0;

    // Back to the values of a freshly made record, so one record can serve
    // a second request.
    void clear() { *this = HalvoDeviceDetail{}; }

    // The record's own JSON form (member names as keys).
    static constexpr auto fields =
        device::json::fieldList(device::json::field("mac", &HalvoDeviceDetail::mac),
                        device::json::field("ip", &HalvoDeviceDetail::ip),
                        device::json::field("password", &HalvoDeviceDetail::password),
                        device::json::field("protocol", &HalvoDeviceDetail::protocol),
                        device::json::field("deviceName", &HalvoDeviceDetail::deviceName),
                        device::json::field("firmwareVersion", &HalvoDeviceDetail::firmwareVersion),
                        device::json::field("hardwareVersion", &HalvoDeviceDetail::hardwareVersion),
                        device::json::field("deviceModel", &HalvoDeviceDetail::deviceModel),
                        device::json::field("parentId", &HalvoDeviceDetail::parentId),
                        device::json::field("deviceType", &HalvoDeviceDetail::deviceType),
                        device::json::field("ipcList", &HalvoDeviceDetail::ipcList),
                        device::json::field("channelInfos", &HalvoDeviceDetail::channelInfos),
                        device::json::field("channel", &HalvoDeviceDetail::channel),
                        device::json::field("deviceStatus", &HalvoDeviceDetail::deviceStatus),
                        device::json::field("ipcNum", &HalvoDeviceDetail::ipcNum));
};

}  // namespace kbusiness::HalvoBusiness
