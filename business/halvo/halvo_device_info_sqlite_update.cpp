#include <mutex>

#include "business/device/channel_info.h"
#include "business/device/device_store_cells.h"
#include "business/halvo/halvo_device_info_json.h"
#include "business/halvo/halvo_device_info_sqlite.h"
#include "business/halvo/halvo_store_cells.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

using device::ChannelInfoRow;
using device::DeviceColumn;
using kutil::Log;

const char kTag[] = "HalvoDeviceInfoSQLite";

// The ExtraCapability text of a device: its disk capability when it holds
// one; otherwise the text null for a recorder with a channel-to-child table
// and empty text for the rest.
std::string extraCapabilityText(HalvoDeviceInfo& device) {
    HalvoDeviceExtraCapabilityJson extra;
    extra.harddiskCap = device.getHarddiskCapability();
    if (extra.harddiskCap) return writeExtraCapability(extra);
    auto children = device.getChannelChildren();
    const bool listsChannels = device.getDeviceType() == device::kKindRecorder && children && !children->empty();
    return listsChannels ? writeExtraCapability(extra) : std::string();
}

// The cell text of one DeviceInfoTable column, from the device's own
// records (channel -1). Every record is taken by an atomic copy.
std::string deviceCell(HalvoDeviceInfo& d, DeviceColumn column) {
    device::DeviceCapabilityCache& cache = d.getCapabilityCache();
    switch (column) {
        case DeviceColumn::BasicInfo: {
            HalvoDeviceInfoJson basic;
            basic.channelID = d.getChannelId();
            basic.parentID = d.getParentId();
            basic.cloudDevID = d.getDeviceId();
            basic.devInfo = *d.getBaseInfo();
            return device::cellText(basic);
        }
        case DeviceColumn::ModuleSpec: return device::cellText(d.getModuleSpecSlot(-1).copyShared());
        case DeviceColumn::MotorCap: return device::cellText(cache.motorCapability.load());
        case DeviceColumn::AudioCap: return device::cellText(cache.audioCapability.load());
        case DeviceColumn::PTZCap: return device::cellText(cache.ptzCapability.load());
        case DeviceColumn::ImageCap: return device::cellText(cache.imageCapability.load());
        case DeviceColumn::FishEyeCap: return device::cellText(cache.fishEyeCapability.copyShared());
        case DeviceColumn::SmartDetCap: return device::cellText(cache.smartDetectionCapability.load());
        case DeviceColumn::ScaleCap: return device::cellText(cache.speedScales.load());
        case DeviceColumn::AudioAlarmCap: return device::cellText(cache.alarmAudioTypeCapability.load());
        case DeviceColumn::ExtraCapability: return extraCapabilityText(d);
        case DeviceColumn::ExtraValue: return writeChannelCloudIds(d.getChannelChildren());
    }
    return {};
}

ChannelInfoRow channelRow(device::ChannelInfo& channel, int32_t id) {
    ChannelInfoRow row;
    row.channelId = id;
    row.channelBaseInfo = device::cellText(channel.baseInfo());
    row.moduleSpec = device::cellText(channel.getModuleSpecSlot().copyShared());
    const device::ChannelRecords& records = channel.records();
    row.motorCap = device::cellText(records.motorCapability.load());
    row.ptzCap = device::cellText(records.ptzCapability.load());
    row.imageCap = device::cellText(records.imageCapability.load());
    row.fishEyeCap = device::cellText(channel.getFishEyeCapability());
    row.smartDetCap = device::cellText(records.smartDetectionCapability.load());
    row.audioAlarmCap = device::cellText(records.alarmAudioTypeCapability.load());
    return row;
}

}  // namespace

device::DeviceSaveRecord HalvoDeviceInfoSQLite::buildSaveRecord(HalvoDeviceInfo& d) {
    device::DeviceSaveRecord record;
    record.deviceId = d.getDeviceId();
    device::DeviceInfoRow& row = record.row;
    device::DeviceCapabilityCells& c = row.capabilities;
    row.basicInfo = deviceCell(d, DeviceColumn::BasicInfo);
    c.moduleSpec = deviceCell(d, DeviceColumn::ModuleSpec);
    c.motorCap = deviceCell(d, DeviceColumn::MotorCap);
    c.audioCap = deviceCell(d, DeviceColumn::AudioCap);
    c.ptzCap = deviceCell(d, DeviceColumn::PTZCap);
    c.imageCap = deviceCell(d, DeviceColumn::ImageCap);
    c.fishEyeCap = deviceCell(d, DeviceColumn::FishEyeCap);
    c.smartDetCap = deviceCell(d, DeviceColumn::SmartDetCap);
    c.scaleCap = deviceCell(d, DeviceColumn::ScaleCap);
    c.audioAlarmCap = deviceCell(d, DeviceColumn::AudioAlarmCap);
    c.extraCapability = deviceCell(d, DeviceColumn::ExtraCapability);
    if (d.getDeviceType() != device::kKindRecorder) return record;

    row.extraValue = deviceCell(d, DeviceColumn::ExtraValue);
    auto children = d.getChannelChildren();
    if (!children || children->empty()) return record;
    device::DeviceChannelTable& table = d.getChannelTable();
    for (int position = 0; position < table.size(); ++position) {
        auto channel = table.channelAt(position);
        if (!channel) continue;
        const int32_t id = channel->getChannelId();  // -1 without a base record
        if (!isStoredChannel(id) || !children->count(id)) continue;
        record.channels.push_back(channelRow(*channel, id));
    }
    return record;
}

bool HalvoDeviceInfoSQLite::updateDeviceInfo(const std::shared_ptr<HalvoDeviceInfo>& device) {
    if (!device) return true;
    const device::DeviceSaveRecord record = buildSaveRecord(*device);
    Log::print(Log::Error, kTag, "updateDeviceInfo [%s] \n", record.deviceId.c_str());
    return saveDevice(record.deviceId, record.row, record.channels);
}

bool HalvoDeviceInfoSQLite::updateCells(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device,
                                        const std::vector<DeviceColumn>& columns) {
    if (!device) return true;
    std::vector<std::string> texts;
    texts.reserve(columns.size());
    device::ColumnList list;
    for (DeviceColumn column : columns) {
        texts.push_back(deviceCell(*device, column));
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        // A record the device lacks leaves its cell as it was.
        if (!texts[i].empty()) list.emplace_back(columns[i], &texts[i]);
    }
    if (list.empty()) return true;
    return updateColumns(deviceId, list);
}

bool HalvoDeviceInfoSQLite::updateCoreCapabilities(const std::string& deviceId,
                                                   const std::shared_ptr<HalvoDeviceInfo>& device) {
    return updateCells(deviceId, device,
                       {DeviceColumn::MotorCap, DeviceColumn::ImageCap, DeviceColumn::AudioCap, DeviceColumn::PTZCap,
                        DeviceColumn::SmartDetCap, DeviceColumn::FishEyeCap});
}

bool HalvoDeviceInfoSQLite::updateAllCapabilities(const std::string& deviceId,
                                                  const std::shared_ptr<HalvoDeviceInfo>& device) {
    return updateCells(deviceId, device,
                       {DeviceColumn::MotorCap, DeviceColumn::ImageCap, DeviceColumn::AudioCap, DeviceColumn::PTZCap,
                        DeviceColumn::SmartDetCap, DeviceColumn::ScaleCap, DeviceColumn::AudioAlarmCap,
                        DeviceColumn::FishEyeCap});
}

bool HalvoDeviceInfoSQLite::updateSupplementCapabilities(const std::string& deviceId,
                                                         const std::shared_ptr<HalvoDeviceInfo>& device) {
    return updateCells(deviceId, device,
                       {DeviceColumn::ScaleCap, DeviceColumn::AudioAlarmCap, DeviceColumn::FishEyeCap,
                        DeviceColumn::ExtraCapability});
}

bool HalvoDeviceInfoSQLite::updateExtraCapability(const std::string& deviceId,
                                                  const std::shared_ptr<HalvoDeviceInfo>& device) {
    return updateCells(deviceId, device, {DeviceColumn::ExtraCapability});
}

bool HalvoDeviceInfoSQLite::updateExtraValue(const std::string& deviceId,
                                             const std::shared_ptr<HalvoDeviceInfo>& device) {
    return updateCells(deviceId, device, {DeviceColumn::ExtraValue});
}

bool HalvoDeviceInfoSQLite::updateAllDevices(DeviceCache& cache) {
    // The cache stays locked until the rows are in the store: a lookup on
    // another thread waits for the save (at sign-out), so what it finds
    // afterwards is what the store holds.
    std::lock_guard<std::mutex> hold(cache.mutex());
    std::vector<std::shared_ptr<device::DeviceSaveRecord>> records;
    auto it = cache.iterator();
    while (it.hasNext()) {
        auto halvo = std::dynamic_pointer_cast<HalvoDeviceInfo>(it.next());
        if (halvo) records.push_back(std::make_shared<device::DeviceSaveRecord>(buildSaveRecord(*halvo)));
    }
    return saveDevices(records);
}

}  // namespace kbusiness::HalvoBusiness
