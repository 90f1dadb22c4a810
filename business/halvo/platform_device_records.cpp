/*
 * Turns the parsed records of a device list page into monitor points. Grouping walks the page; a
 * device or recorder channel first gets the members both kinds share, then its own permissions and
 * capability. Permission codes only switch flags on, so they rely on a freshly built monitor
 * point, while the capability step overwrites what it touches.
 */
#include "business/halvo/platform_device_records.h"

#include <utility>

#include "business/halvo/kind_names.h"

namespace kbusiness::HalvoBusiness::deviceList {

namespace {

constexpr const char* kRecorderType = "NETWORKVIDEORECORDER";

// The platform's management right: 0 and 1 as sent, anything else unknown.
int32_t managePermissionOf(int32_t managerAuthType) {
    // A 2 becomes -1, so identityOf, which tests for 1, grants no video export.
    return (managerAuthType == 0 || managerAuthType == 1) ? managerAuthType : -1;
}

// The platform counts channels from 1; a 0 (or less) is kept as sent.
int32_t zeroBased(int32_t channel) { return channel > 0 ? channel - 1 : channel; }

// What a device and a recorder channel carry under the same names: ids,
// addresses, status and management right.
template <class Record>
MonitorInfo identityOf(const Record& r) {
    MonitorInfo m;
    m.deviceId = r.deviceIndex;
    m.deviceName = r.deviceName;
    m.deviceType = r.deviceType;
    m.parentId = r.parentId;
    m.regionId = r.regionId;
    m.projectId = r.projectId;
    m.deviceIp = r.ip;
    m.deviceMac = r.mac;
    m.isOnline = r.deviceStatus == 1;
    m.managePermission = managePermissionOf(r.managerAuthType);
    m.hasVideoExportPermission = m.managePermission == 1;
    return m;
}

std::vector<std::string> orDefault(const std::vector<std::string>& versions, const char* fallback) {
    // The fallback stands in only for an empty list; it is never added to versions that were sent.
    return versions.empty() ? std::vector<std::string>{fallback} : versions;
}

}  // namespace

// An absent code clears nothing, and duplicates or other codes have no effect: {1, 1, 7} sets
// playback alone.
void MonitorInfo::applyPermissionList(const std::vector<int32_t>& codes) {
    for (const int32_t code : codes) {
        if (code == 0) hasPreviewPermission = true;
        if (code == 1) hasPlaybackPermission = true;
        if (code == 2) hasPTZPermission = true;
    }
}

// Assigns rather than merges: a text other than "1", the empty one included, turns its flag off
// even if it was on before.
void MonitorInfo::applyPreviewCapability(const PreviewCapability& capability) {
    isMediaEncrypt = capability.mediaEncrypt == "1";
    isAuthEncrypt = capability.authEncrypt == "1";
    isMsgPush = capability.msgPush == "1";
    supportFishEye = capability.fishEye == "1";
    downloadType = mediaKindMask(capability.download);
    playbackVideoNetwork = connectionKindMask(capability.playback);
    previewVideoNetwork = connectionKindMask(capability.preview);
    exStreams = capability.exStreams;
    p2pSupportVersions = orDefault(capability.p2pSupportVersions, "1.1");
    relaySupportVersions = orDefault(capability.relaySupportVersions, "1.3");
    streamSupportVersions = orDefault(capability.streamingSupportVersions, "1.0");
}

MonitorInfo MonitorInfo::fromPlatformDevice(const PlatformDeviceRecord& record) {
    MonitorInfo m = identityOf(record);
    m.deviceModel = record.deviceModel;
    m.cloudStorageVersion = record.extend.cloudStorageVersion;
    m.supportMultiSensor = !record.extend.isMultiSensor.empty() && record.extend.isMultiSensor != "0";
    m.applyPermissionList(record.extend.permissionList);
    const PreviewCapability& capability = record.extend.previewCapability;
    m.applyPreviewCapability(capability);
    // For a device that is not multi-sensor, the sensor entries are ignored even when the
    // capability lists some.
    if (m.supportMultiSensor) {
        m.channelInfosForMulti.reserve(capability.channelInfoVos.size());
        // Taken by value because the record is const and the id is shifted before the entry is
        // moved on: 1 becomes 0, 0 stays 0.
        for (SensorChannelInfo sensor : capability.channelInfoVos) {
            sensor.channelId = zeroBased(sensor.channelId);
            m.channelInfosForMulti.push_back(std::move(sensor));
        }
    }
    return m;
}

// Leaves the cloud storage version and stream capability at their defaults; groupMonitorsByRegion
// fills them from the recorder afterwards.
MonitorInfo MonitorInfo::fromPlatformChannel(const PlatformChannelRecord& channel) {
    MonitorInfo m = identityOf(channel);
    m.channelIndex = zeroBased(channel.channel);
    m.applyPermissionList(channel.permissionList);
    m.supportFishEye = channel.fishEye == "1";
    return m;
}

MonitorsByRegion groupMonitorsByRegion(const std::vector<PlatformDeviceRecord>& records,
                                       std::vector<std::string>& ids) {
    MonitorsByRegion groups;
    for (const PlatformDeviceRecord& record : records) {
        MonitorInfo device = MonitorInfo::fromPlatformDevice(record);
        if (record.deviceType == kRecorderType) {
            for (const PlatformChannelRecord& channel : record.extend.channelList) {
                MonitorInfo m = MonitorInfo::fromPlatformChannel(channel);
                m.cloudStorageVersion = record.extend.cloudStorageVersion;
                // The recorder's capability stands for its channels, fisheye included.
                m.applyPreviewCapability(record.extend.previewCapability);
                ids.push_back(m.deviceId);
                device.channelMonitorIds.push_back(m.deviceId);
                // The id must be copied into both lists before this move, which may leave m's
                // texts empty.
                groups[m.regionId].push_back(std::move(m));
            }
        }
        ids.push_back(device.deviceId);
        // Filed after the channel loop because device collects channelMonitorIds until then.
        // Channels c1 and c2 of recorder r give ids c1, c2, r.
        groups[device.regionId].push_back(std::move(device));
    }
    return groups;
}

}  // namespace kbusiness::HalvoBusiness::deviceList
