#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::deviceList {

struct PlatformChannelRecord;
struct PlatformDeviceRecord;
struct PreviewCapability;

// One sensor of a multi-sensor camera.
struct SensorChannelInfo {
    std::string channelName;
    int32_t channelId = 0;  // 0-based here; the platform counts from 1
    std::string sensorType;
    std::string msgPush;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("channelName", &SensorChannelInfo::channelName),
        device::json::field("channelId", &SensorChannelInfo::channelId),
        device::json::field("sensorType", &SensorChannelInfo::sensorType),
        device::json::field("msgPush", &SensorChannelInfo::msgPush));
};

// One monitor point of the device tree: a device, or one channel of a
// network video recorder. The descriptor is its device-tree cache form (the
// same names as keys): booleans take JSON booleans only, the int members
// numbers and booleans, except `managePermission`, which takes numbers only.
struct MonitorInfo {
    bool isOnline = false;
    bool isMediaEncrypt = false;
    bool isAuthEncrypt = false;
    bool isMsgPush = false;
    bool hasPreviewPermission = false;
    bool hasPlaybackPermission = false;
    bool hasPTZPermission = false;
    bool hasVideoExportPermission = false;
    bool supportFishEye = false;
    bool supportMultiSensor = false;
    int32_t downloadType = 0;          // bit set of downloadable media kinds
    int32_t playbackVideoNetwork = 0;  // bit set of connection kinds for playback
    int32_t previewVideoNetwork = 0;   // bit set of connection kinds for preview
    int32_t channelIndex = -1;         // 0-based channel of a recorder's channel; -1 for a device
    std::string deviceId;
    std::string deviceName;
    std::string deviceType;
    std::string parentId;
    std::string regionId;
    std::string projectId;
    std::string cloudStorageVersion;
    std::string deviceIp;
    std::string deviceMac;
    std::string deviceModel;
    std::vector<int32_t> exStreams;
    std::vector<std::string> p2pSupportVersions;
    std::vector<std::string> relaySupportVersions;
    std::vector<std::string> streamSupportVersions;
    int32_t managePermission = -1;  // 1 manager, 0 not, -1 unknown
    std::vector<std::string> channelMonitorIds;
    std::vector<SensorChannelInfo> channelInfosForMulti;

    // From the platform's device lists (platform_device_records.h): the
    // monitor point of a device itself (a recorder's channels are not
    // looked at), and of one recorder channel.
    static MonitorInfo fromPlatformDevice(const PlatformDeviceRecord& record);
    static MonitorInfo fromPlatformChannel(const PlatformChannelRecord& channel);
    // Replaces every capability member by the capability's values.
    void applyPreviewCapability(const PreviewCapability& capability);
    // Sets the permission flags of the codes 0 (preview), 1 (playback) and
    // 2 (PTZ); other codes are ignored and no flag is cleared.
    void applyPermissionList(const std::vector<int32_t>& codes);

    static constexpr auto fields = device::json::fieldList(
        device::json::field("isOnline", &MonitorInfo::isOnline),
        device::json::field("isMediaEncrypt", &MonitorInfo::isMediaEncrypt),
        device::json::field("isAuthEncrypt", &MonitorInfo::isAuthEncrypt),
        device::json::field("isMsgPush", &MonitorInfo::isMsgPush),
        device::json::field("hasPreviewPermission", &MonitorInfo::hasPreviewPermission),
        device::json::field("hasPlaybackPermission", &MonitorInfo::hasPlaybackPermission),
        device::json::field("hasPTZPermission", &MonitorInfo::hasPTZPermission),
        device::json::field("hasVideoExportPermission", &MonitorInfo::hasVideoExportPermission),
        device::json::field("supportFishEye", &MonitorInfo::supportFishEye),
        device::json::field("supportMultiSensor", &MonitorInfo::supportMultiSensor),
        device::json::field("downloadType", &MonitorInfo::downloadType),
        device::json::field("playbackVideoNetwork", &MonitorInfo::playbackVideoNetwork),
        device::json::field("previewVideoNetwork", &MonitorInfo::previewVideoNetwork),
        device::json::field("channelIndex", &MonitorInfo::channelIndex),
        device::json::field("deviceId", &MonitorInfo::deviceId),
        device::json::field("deviceName", &MonitorInfo::deviceName),
        device::json::field("deviceType", &MonitorInfo::deviceType),
        device::json::field("parentId", &MonitorInfo::parentId),
        device::json::field("regionId", &MonitorInfo::regionId),
        device::json::field("projectId", &MonitorInfo::projectId),
        device::json::field("cloudStorageVersion", &MonitorInfo::cloudStorageVersion),
        device::json::field("deviceIp", &MonitorInfo::deviceIp),
        device::json::field("deviceMac", &MonitorInfo::deviceMac),
        device::json::field("deviceModel", &MonitorInfo::deviceModel),
        device::json::field("exStreams", &MonitorInfo::exStreams),
        device::json::field("p2pSupportVersions", &MonitorInfo::p2pSupportVersions),
        device::json::field("relaySupportVersions", &MonitorInfo::relaySupportVersions),
        device::json::field("streamSupportVersions", &MonitorInfo::streamSupportVersions),
        device::json::field<device::json::Number>("managePermission", &MonitorInfo::managePermission),
        device::json::field("channelMonitorIds", &MonitorInfo::channelMonitorIds),
        device::json::field("channelInfosForMulti", &MonitorInfo::channelInfosForMulti));
};

// The order of monitor points wherever the tree sorts them: shorter device
// ids first, ids of one length in byte order.
inline bool monitorOrderLess(const MonitorInfo& a, const MonitorInfo& b) {
    if (a.deviceId.size() != b.deviceId.size()) return a.deviceId.size() < b.deviceId.size();
    return a.deviceId < b.deviceId;
}

}  // namespace kbusiness::HalvoBusiness::deviceList
