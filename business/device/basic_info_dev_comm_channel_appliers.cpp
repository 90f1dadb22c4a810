#include <algorithm>
#include <mutex>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_applier_tables.h"
#include "business/device/device_util.h"
#include "business/device/multi_sensor_reply.h"
#include "net/utils/mac_address.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace kbusiness::device {

namespace {

constexpr const char* kTag = "BasicInfoDevComm";

// The multi-sensor modes a device lists, as DeviceInfo keeps them.
constexpr json::NameCode kLinkageSupportTypes[] = {
    {"panorama_closeup", kModePanoramaCloseup},
    {"panorama_stitching", kModePanoramaStitching},
    {"zoom_dual", kModeZoomDual},
    {"panorama_stitch_closeup", kModePanoramaStitchCloseup},
    {"entry_level_dual", kModeEntryLevelDual},
};

// The device answers "null" for a camera it holds no password for.
constexpr std::string_view kNoPassword = "null";

// Converts a sensor's row, completed by the device's common module record,
// into the slot of `index` (-1 for the device's).
void storeSensorSpec(const BasicInfoDevComm& self, DeviceInfo& device, int index, const RawChannelModuleSpec& row,
                     const RawModuleSpec& common) {
    RawChannelModuleSpec merged = row;
    merged.mergeFrom(&common);
    BasicInfoDevComm::storeModuleSpec(device.getModuleSpecSlot(index), [&](std::shared_ptr<DeviceModuleSpec> spec) {
        self.applyModuleSpec(merged, std::move(spec));
    });
}

void setSensorType(const std::shared_ptr<ChannelInfo>& channel, const std::string& sensorType) {
    const int type = DeviceUtil::channelTypeFromString(sensorType);
    channel->updateBaseInfo([&](ChannelBaseInfo& base) { base.channelType = type; });
}

// The two steps of a table update, for a caller that holds the device's
// operation mutex. `self` marks the log lines.
void resetChannelsLocked(DeviceInfo& device) {
    // Grown to the most a table holds: a count beyond that is the table's
    // to report, once, when its rows are copied.
    device.ensureChannelCount(std::min(device.getMaxChannelNum(), BasicInfoDevComm::kMaxTableChannels));
    DeviceChannelTable& table = device.getChannelTable();
    // Positions past the table hold no channel, so the table's size bounds
    // the walk whatever count the device claims.
    for (int i = 0; i < device.getMaxChannelNum() && i < table.size(); ++i) {
        if (auto ch = table.channelAt(i)) {
            ch->setActive(false);
            ch->setCapabilityString(std::string());
        }
    }
}

void updateChannelTableLocked(const void* self, const ChmChannelInfoReply& table, DeviceInfo& device) {
    const std::vector<RawChannelInfo>& rows = table.chm.chnInfo;
    const bool oversized = rows.size() > size_t(BasicInfoDevComm::kMaxTableChannels);
    if (oversized)
        kutil::Log::print(kutil::Log::Error, kTag, "[%p],Too many device channel\n", self);
    // Grown as initChannels does, to the most the table holds, so that one
    // oversized table gives one line.
    device.ensureChannelCount(std::min(device.getMaxChannelNum(), BasicInfoDevComm::kMaxTableChannels));
    DeviceChannelTable& channels = device.getChannelTable();
    for (const RawChannelInfo& row : rows) {
        const int index = DeviceUtil::fromProtocolChannel(json::leadingInt(row.id));
        // An oversized table's rows beyond what the table holds are dropped.
        if (oversized && index >= BasicInfoDevComm::kMaxTableChannels) continue;
        if (index < 0 || index >= channels.size()) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p],Channel id is too big or too small\n",
                              self);
            return;
        }
        auto ch = channels.findChannel(index);
        if (!ch || ch->getChannelId() != index) continue;
        const double mac = double(knet::utils::macFromString(row.mac));
        const std::string name = kutil::string::urlDecode(row.name);
        ch->updateBaseInfo([&](ChannelBaseInfo& base) {
            applyRows(applier::channel_row::kRows, row, base);
            base.mac = mac;
            base.isActive = true;
            base.name = name;
            base.hasPwd = row.ciphertext != kNoPassword;
        });
    }
    for (int i = 0; i < channels.size(); ++i) {
        auto ch = channels.channelAt(i);
        auto base = ch ? ch->baseInfo() : nullptr;
        if (!base) continue;
        ch->setNameForUI(DeviceUtil::makeChannelName(base->index, base->name, base->isActive));
    }
}

}  // namespace

void BasicInfoDevComm::applyBasicInfo(const RawDeviceBasicInfo& section, std::shared_ptr<DeviceInfo> device,
                                      int channel) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    applyBasicInfoLocked(section, *device, channel);
}

void BasicInfoDevComm::applyBasicInfoLocked(const RawDeviceBasicInfo& section, DeviceInfo& device, int channel) const {
    if (isBlankSection(section)) return;
    const int code = DeviceUtil::deviceTypeFromString(section.deviceType);
    const int kind = DeviceUtil::deviceKindFromCode(code).first;
    if (device.getDeviceType() != kKindRecorder || channel < 0) {
        const uint64_t id = knet::utils::macFromString(section.mac);
        const std::string model = kutil::string::urlDecode(section.deviceModel);
        device.updateBaseInfo([&](DeviceBaseInfo& base) {
            applyRows(applier::basic_info::kRows, section, base);
            base.id = int64_t(id);
            base.deviceModel = model;
            base.type = kind;
            base.subType = code;
            base.username = "admin";
        });
        return;
    }
    if (auto ch = device.getChannelTable().findChannel(channel))
        ch->updateBaseInfo([&](ChannelBaseInfo& base) { base.devSubType = code; });
}

void BasicInfoDevComm::resetChannels(std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    resetChannelsLocked(*device);
}

void BasicInfoDevComm::updateChannelTable(const ChmChannelInfoReply& table, std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    updateChannelTableLocked(this, table, *device);
}

void BasicInfoDevComm::replaceChannelTable(const ChmChannelInfoReply& table, std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    resetChannelsLocked(*device);
    updateChannelTableLocked(this, table, *device);
}

void BasicInfoDevComm::replaceChannelTable(const std::vector<ChmChannelInfoReply>& pages,
                                           std::shared_ptr<DeviceInfo> device) const {
    if (!device) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    resetChannelsLocked(*device);
    // Page by page, so that a bad row ends the copying of its own page only.
    for (const ChmChannelInfoReply& page : pages) updateChannelTableLocked(this, page, *device);
}

void BasicInfoDevComm::applyMultiSensorCapability(const MultiSensorReply& reply,
                                                  std::shared_ptr<DeviceInfo> device) const {
    const RawMultiSensorCapability& capability = reply.multiSensor.capability;
    if (!device || isBlankSection(capability)) return;
    int32_t modes = 0;
    json::BitMask<kLinkageSupportTypes, true>::fromText(capability.linkageSupportType, modes);
    bool channelStyle = false;
    json::FlagText::fromText(capability.supportMultiChannelRule, channelStyle);
    const int32_t count = json::leadingInt(capability.sensorNum);
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    device->setMultiSensorModes(modes);
    device->setSupportMultiChannelRule(channelStyle);
    // Asked after the rule is set, so a channel-style device counts its
    // sensors in its own slot.
    storeModuleSpec(device->getModuleSpecSlot(-1),
                    [count](std::shared_ptr<DeviceModuleSpec> spec) { spec->maxChannelNum = count; });
}

void BasicInfoDevComm::applyChannelModuleSpecs(const MultiSensorReply& reply,
                                               std::shared_ptr<DeviceInfo> device) const {
    const RawMultiSensor& sensors = reply.multiSensor;
    if (!device) return;
    if (isBlankSection(sensors.commonModuleSpec) && isBlankSection(sensors.wholeDevice) && sensors.chnInfo.empty())
        return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    RawModuleSpec common = sensors.commonModuleSpec;
    const bool channelStyle = device->isChannelStyleDevice();
    if (channelStyle) common.clearFieldsAlsoIn(&sensors.wholeDevice);
    const RawModuleSpec& deviceSpec = channelStyle ? sensors.wholeDevice : common;
    storeModuleSpec(device->getModuleSpecSlot(-1),
                    [&](std::shared_ptr<DeviceModuleSpec> spec) { applyModuleSpec(deviceSpec, std::move(spec)); });
    device->initChannels();
    DeviceChannelTable& table = device->getChannelTable();
    for (int i = 0; i < table.size(); ++i) {
        auto ch = table.findChannel(i);
        if (!ch) continue;
        ch->setActive(true);
        ch->setState(1);
        const int wire = DeviceUtil::toProtocolChannel(ch->getChannelId());
        for (const RawChannelModuleSpec& row : sensors.chnInfo) {
            if (json::leadingInt(row.sensorId) != wire) continue;
            setSensorType(ch, row.sensorType);
            storeSensorSpec(*this, *device, ch->getChannelId(), row, common);
            break;  // later rows for the same sensor are not used
        }
    }
}

void BasicInfoDevComm::applySensorModuleSpecs(const MultiSensorReply& reply, std::shared_ptr<DeviceInfo> device,
                                              int channel) const {
    if (!device || reply.multiSensor.chnInfo.empty()) return;
    std::lock_guard<std::mutex> lock(device->getOperationMutex());
    DeviceChannelTable& table = device->getChannelTable();
    auto ch = table.findChannel(channel);
    if (!ch) return;
    const int mainIndex = DeviceUtil::fromProtocolChannel(ch->getMainChannel());
    const int subIndex = DeviceUtil::fromProtocolChannel(ch->getSubChannel());
    for (const RawChannelModuleSpec& row : reply.multiSensor.chnInfo) {
        const int sensor = json::leadingInt(row.sensorId);
        if (sensor != 1 && sensor != 2) continue;
        const int index = sensor == 1 ? mainIndex : subIndex;
        if (index >= 0) {
            if (auto target = table.findChannel(index)) setSensorType(target, row.sensorType);
        }
        // Without the target channel the row still lands, in the device's slot.
        storeSensorSpec(*this, *device, index, row, reply.multiSensor.commonModuleSpec);
    }
}

}  // namespace kbusiness::device
