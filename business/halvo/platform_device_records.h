#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/platform_reply_fields.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The devices of a project as the platform's device lists send them, read
// member by member in the platform's names. Texts take JSON strings only,
// numbers any number or a flag, lists arrays only; a value of another kind
// refuses the reply, as does an object member or list element that is not
// an object; a sensor element is read as the device-tree cache reads it. A
// missing or null member keeps its default. Members marked "not carried" are read for their shape only.

// What a device can be watched and played over.
struct PreviewCapability {
    std::string mediaEncrypt;     // "1": media encrypted
    std::string authEncrypt;      // "1": authentication encrypted
    std::string msgPush;          // "1": message push
    std::string sslCerVersion;    // not carried
    std::string korrinMsgPush;    // not carried
    std::string fishEye;          // "1": fisheye camera
    std::string remoteWebManage;  // not carried
    std::vector<int32_t> exStreams;  // no member fills it
    std::vector<std::string> streamingSupportVersions;
    std::vector<std::string> relaySupportVersions;
    std::vector<std::string> p2pSupportVersions;
    std::vector<std::string> download;  // media kind names
    std::vector<std::string> playback;  // connection kind names
    std::vector<std::string> preview;   // connection kind names
    std::vector<SensorChannelInfo> channelInfoVos;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("mediaEncrypt", &PreviewCapability::mediaEncrypt),
        device::json::field<device::json::StringOnly>("authEncrypt", &PreviewCapability::authEncrypt),
        device::json::field<device::json::StringOnly>("msgPush", &PreviewCapability::msgPush),
        device::json::field<device::json::StringOnly>("sslCerVersion", &PreviewCapability::sslCerVersion),
        device::json::field<device::json::StringOnly>("korrinMsgPush", &PreviewCapability::korrinMsgPush),
        device::json::field<device::json::StringOnly>("fishEye", &PreviewCapability::fishEye),
        device::json::field<device::json::StringOnly>("remoteWebManage", &PreviewCapability::remoteWebManage),
        device::json::field<device::json::ListOf<device::json::StringOnly>>(
            "streamingSupportVersions", &PreviewCapability::streamingSupportVersions),
        device::json::field<device::json::ListOf<device::json::StringOnly>>(
            "relaySupportVersions", &PreviewCapability::relaySupportVersions),
        device::json::field<device::json::ListOf<device::json::StringOnly>>(
            "p2pSupportVersions", &PreviewCapability::p2pSupportVersions),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("download", &PreviewCapability::download),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("playback", &PreviewCapability::playback),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("preview", &PreviewCapability::preview),
        device::json::field<device::json::ListOf<ObjectOnly>>("channelInfoVos", &PreviewCapability::channelInfoVos));
};

// One channel of a network video recorder.
struct PlatformChannelRecord {
    std::string deviceIndex;  // the channel's own device id
    std::string deviceName;
    std::string deviceType;
    int32_t deviceStatus = 0;  // 1 online
    std::string ip;
    std::string mac;
    std::string regionName;        // not carried
    std::string parentDeviceName;  // not carried
    std::string parentId;
    std::string regionId;
    std::string projectId;
    std::string projectName;  // not carried
    int32_t managerAuthType = 0;
    int32_t msgAuthType = 0;  // not carried
    int32_t channel = 0;      // 1-based
    std::vector<int32_t> permissionList;
    int32_t hasPassword = 0;    // not carried
    int32_t activeSupport = 0;  // not carried
    std::string fishEye;        // not carried: the recorder's capability decides
    std::string isMultiSensor;  // not carried

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("deviceIndex", &PlatformChannelRecord::deviceIndex),
        device::json::field<device::json::StringOnly>("deviceName", &PlatformChannelRecord::deviceName),
        device::json::field<device::json::StringOnly>("deviceType", &PlatformChannelRecord::deviceType),
        device::json::field("deviceStatus", &PlatformChannelRecord::deviceStatus),
        device::json::field<device::json::StringOnly>("ip", &PlatformChannelRecord::ip),
        device::json::field<device::json::StringOnly>("mac", &PlatformChannelRecord::mac),
        device::json::field<device::json::StringOnly>("regionName", &PlatformChannelRecord::regionName),
        device::json::field<device::json::StringOnly>("parentDeviceName", &PlatformChannelRecord::parentDeviceName),
        device::json::field<device::json::StringOnly>("parentId", &PlatformChannelRecord::parentId),
        device::json::field<device::json::StringOnly>("regionId", &PlatformChannelRecord::regionId),
        device::json::field<device::json::StringOnly>("projectId", &PlatformChannelRecord::projectId),
        device::json::field<device::json::StringOnly>("projectName", &PlatformChannelRecord::projectName),
        device::json::field("managerAuthType", &PlatformChannelRecord::managerAuthType),
        device::json::field("msgAuthType", &PlatformChannelRecord::msgAuthType),
        device::json::field("channel", &PlatformChannelRecord::channel),
        device::json::field("permissionList", &PlatformChannelRecord::permissionList),
        device::json::field("hasPassword", &PlatformChannelRecord::hasPassword),
        device::json::field("activeSupport", &PlatformChannelRecord::activeSupport),
        device::json::field<device::json::StringOnly>("fishEye", &PlatformChannelRecord::fishEye),
        device::json::field<device::json::StringOnly>("isMultiSensor", &PlatformChannelRecord::isMultiSensor));
};

// The "extend" object of a device.
struct PlatformDeviceExtend {
    int32_t ipcNum = 0;           // not carried
    int32_t connectedIpcNum = 0;  // not carried
    std::string isMultiSensor;    // multi-sensor unless empty or "0"
    std::vector<PlatformChannelRecord> channelList;
    std::string cloudStorageVersion;
    PreviewCapability previewCapability;
    std::vector<int32_t> permissionList;  // 0 preview, 1 playback, 2 PTZ

    static constexpr auto fields = device::json::fieldList(
        device::json::field("ipcNum", &PlatformDeviceExtend::ipcNum),
        device::json::field("connectedIpcNum", &PlatformDeviceExtend::connectedIpcNum),
        device::json::field<device::json::StringOnly>("isMultiSensor", &PlatformDeviceExtend::isMultiSensor),
        device::json::field<device::json::ListOf<ObjectOnly>>("channelList", &PlatformDeviceExtend::channelList),
        device::json::field<device::json::StringOnly>("cloudStorageVersion",
                                                      &PlatformDeviceExtend::cloudStorageVersion),
        device::json::field<ObjectOnly>("previewCapability", &PlatformDeviceExtend::previewCapability),
        device::json::field("permissionList", &PlatformDeviceExtend::permissionList));
};

// One element of a device list page.
struct PlatformDeviceRecord {
    std::string deviceIndex;  // the platform device id
    std::string deviceName;
    std::string deviceType;  // "NETWORKVIDEORECORDER" marks a recorder
    int32_t deviceStatus = 0;  // 1 online
    std::string deviceModel;
    std::string ip;
    std::string mac;
    std::string regionName;  // not carried
    std::string parentId;
    std::string regionId;
    std::string projectId;
    std::string projectName;  // not carried
    std::string firmwareVer;  // not carried
    std::string hardwareVer;  // not carried
    int32_t managerAuthType = 0;
    int32_t msgAuthType = 0;  // not carried
    PlatformDeviceExtend extend;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("deviceIndex", &PlatformDeviceRecord::deviceIndex),
        device::json::field<device::json::StringOnly>("deviceName", &PlatformDeviceRecord::deviceName),
        device::json::field<device::json::StringOnly>("deviceType", &PlatformDeviceRecord::deviceType),
        device::json::field("deviceStatus", &PlatformDeviceRecord::deviceStatus),
        device::json::field<device::json::StringOnly>("deviceModel", &PlatformDeviceRecord::deviceModel),
        device::json::field<device::json::StringOnly>("ip", &PlatformDeviceRecord::ip),
        device::json::field<device::json::StringOnly>("mac", &PlatformDeviceRecord::mac),
        device::json::field<device::json::StringOnly>("regionName", &PlatformDeviceRecord::regionName),
        device::json::field<device::json::StringOnly>("parentId", &PlatformDeviceRecord::parentId),
        device::json::field<device::json::StringOnly>("regionId", &PlatformDeviceRecord::regionId),
        device::json::field<device::json::StringOnly>("projectId", &PlatformDeviceRecord::projectId),
        device::json::field<device::json::StringOnly>("projectName", &PlatformDeviceRecord::projectName),
        device::json::field<device::json::StringOnly>("firmwareVer", &PlatformDeviceRecord::firmwareVer),
        device::json::field<device::json::StringOnly>("hardwareVer", &PlatformDeviceRecord::hardwareVer),
        device::json::field("managerAuthType", &PlatformDeviceRecord::managerAuthType),
        device::json::field("msgAuthType", &PlatformDeviceRecord::msgAuthType),
        device::json::field<ObjectOnly>("extend", &PlatformDeviceRecord::extend));
};

// A device list page: the body's "result"."list" (the page's total belongs
// to the loader that pages).
struct PlatformDeviceListReply {
    std::vector<PlatformDeviceRecord> list;

    static constexpr std::string_view kListPath[] = {"result", "list"};
    static constexpr auto fields =
        device::json::fieldList(device::json::fieldAt<device::json::ListOf<ObjectOnly>>(kListPath, &PlatformDeviceListReply::list));
};

// The region groups of one page: each device's monitor point, and one more
// for every channel of a recorder (before the recorder itself), under its
// own regionId, in page order. Every monitor point's deviceId is appended
// to `ids` in the same order.
using MonitorsByRegion = std::unordered_map<std::string, std::vector<MonitorInfo>>;
MonitorsByRegion groupMonitorsByRegion(const std::vector<PlatformDeviceRecord>& records,
                                       std::vector<std::string>& ids);

}  // namespace kbusiness::HalvoBusiness::deviceList
