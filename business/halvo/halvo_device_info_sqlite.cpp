#include "business/halvo/halvo_device_info_sqlite.h"

#include <mutex>

#include "business/device/channel_info.h"
#include "business/device/device_store_cells.h"
#include "business/halvo/halvo_device_info_json.h"
#include "business/halvo/halvo_store_cells.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

using device::ChannelInfoRow;
using device::DeviceInfoRow;
using kutil::Log;

const char kTag[] = "HalvoDeviceInfoSQLite";

bool isRecorder(device::DeviceInfo& device) { return device.getDeviceType() == device::kKindRecorder; }

// The BasicInfo cell of a row; false (with a log line) when it does not read.
bool readBasicInfoCell(const std::string& text, HalvoDeviceInfoJson& record) {
    if (device::readCell(text, record)) return true;
    Log::print(Log::Error, kTag, "skipped a device row whose BasicInfo cell does not read\n");
    return false;
}

// A recorder's disk capability from its ExtraCapability cell; the chmCap
// and systemCap records are not kept by the device.
void applyExtraCapability(const std::string& text, device::DeviceInfo& device) {
    HalvoDeviceExtraCapabilityJson extra;
    readExtraCapability(text, extra);
    if (extra.harddiskCap) device.setHarddiskCapability(*extra.harddiskCap);
}

}  // namespace

bool HalvoDeviceInfoSQLite::getDevice(const std::string& logId, bool withChannels,
                                      const std::shared_ptr<device::DeviceInfo>& device) {
    auto halvo = std::dynamic_pointer_cast<HalvoDeviceInfo>(device);
    if (!halvo) return false;
    DeviceInfoRow row;
    std::vector<ChannelInfoRow> channels;
    if (!readDevice(halvo->getDeviceId(), withChannels, row, channels) || row.basicInfo.empty()) return false;
    HalvoDeviceInfoJson stored;
    if (!readBasicInfoCell(row.basicInfo, stored)) return false;
    if (stored.channelID != halvo->getChannelId() || stored.parentID != halvo->getParentId()) return false;

    std::lock_guard<std::mutex> hold(halvo->getOperationMutex());
    halvo->setBaseInfo(stored.devInfo);
    applyDeviceCapabilityCells(halvo, row.capabilities);
    if (isRecorder(*halvo)) {
        applyExtraCapability(row.capabilities.extraCapability, *halvo);
        // The stored channel-to-child table first, so that a recorder's
        // first load fills its channels.
        if (!channels.empty()) {
            parseExtraInfo(row.extraValue, halvo);
            fillChannelInfo(channels, halvo);
        }
    }
    Log::print(Log::Debug, kTag, "getDevice deviceId[%s], parentId[%s] , channelID[%d]\n", logId.c_str(),
               halvo->getParentId().c_str(), halvo->getChannelId());
    return true;
}

bool HalvoDeviceInfoSQLite::loadAllDevices(DeviceCache& cache) {
    std::vector<DeviceInfoRow> rows;
    if (!readAllDevices(rows) || rows.empty()) return false;
    for (const DeviceInfoRow& row : rows) {
        if (row.basicInfo.empty()) continue;
        HalvoDeviceInfoJson stored;
        if (!readBasicInfoCell(row.basicInfo, stored)) continue;
        if (stored.cloudDevID.empty()) {
            Log::print(Log::Error, kTag, "skipped a device row without a device id\n");
            continue;
        }
        // Made whole before the cache shares it with other threads.
        auto device = std::make_shared<HalvoDeviceInfo>(stored.cloudDevID, stored.parentID, stored.channelID,
                                                        stored.devInfo.subType);
        device->setBaseInfo(stored.devInfo);
        applyDeviceCapabilityCells(device, row.capabilities);
        parseExtraInfo(row.extraValue, device);
        if (isRecorder(*device)) applyExtraCapability(row.capabilities.extraCapability, *device);
        cache.put(stored.cloudDevID, device);
        Log::print(Log::Debug, kTag, "getDevice deviceId[%s], parentId[%s] , channelID[%d]\n",
                   stored.cloudDevID.c_str(), stored.parentID.c_str(), stored.channelID);
    }

    // Every recorder of the cache, also those that were there before. The
    // walk holds the cache's lock; the channel rows are read after it, each
    // recorder changed under its own operation mutex.
    std::vector<std::shared_ptr<HalvoDeviceInfo>> recorders;
    {
        std::lock_guard<std::mutex> hold(cache.mutex());
        auto it = cache.iterator();
        while (it.hasNext()) {
            auto halvo = std::dynamic_pointer_cast<HalvoDeviceInfo>(it.next());
            if (halvo && isRecorder(*halvo)) recorders.push_back(std::move(halvo));
        }
    }
    for (const auto& recorder : recorders) {
        std::vector<ChannelInfoRow> channels;
        if (!readChannels(recorder->getDeviceId(), channels)) continue;
        std::lock_guard<std::mutex> hold(recorder->getOperationMutex());
        fillChannelInfo(channels, recorder);
    }
    return true;
}

void HalvoDeviceInfoSQLite::fillChannelInfo(const std::vector<ChannelInfoRow>& channels,
                                            const std::shared_ptr<HalvoDeviceInfo>& recorder) {
    if (!recorder) return;
    recorder->initChannels();
    auto children = recorder->getChannelChildren();
    if (!children || children->empty()) return;
    for (const ChannelInfoRow& row : channels) {
        if (!children->count(row.channelId)) continue;
        auto channel = recorder->getChannelTable().findChannel(row.channelId);
        if (!channel) continue;
        if (!row.channelBaseInfo.empty()) {
            device::ChannelBaseInfo base;
            if (device::readCell(row.channelBaseInfo, base)) {
                channel->setBaseInfo(base);
            } else {
                Log::print(Log::Error, kTag, "skipped unreadable ChannelBaseInfo cell of [%s] channel %d\n",
                           recorder->getDeviceId().c_str(), row.channelId);
            }
        }
        Log::print(Log::Debug, kTag, "fillChannelInfo deviceId[%s], channelIndex[%d]\n",
                   recorder->getDeviceId().c_str(), row.channelId);
        channel->setChannelId(row.channelId);
        applyChannelCapabilityCells(channel, row);
    }
}

void HalvoDeviceInfoSQLite::parseExtraInfo(const std::string& extraValue,
                                           const std::shared_ptr<HalvoDeviceInfo>& recorder) {
    if (!recorder || !isRecorder(*recorder)) return;
    std::shared_ptr<HalvoDeviceInfo::ChannelChildren> read;
    readChannelCloudIds(extraValue, read);
    if (!read) return;
    auto kept = std::make_shared<HalvoDeviceInfo::ChannelChildren>();
    for (const auto& [channel, childId] : *read) {
        if (childId.empty() || !isStoredChannel(channel)) continue;
        kept->emplace(channel, childId);
        Log::print(Log::Debug, kTag, "parseExtraInfo spDev[%s], channel[%d] ->cloudID[%s]\n",
                   recorder->getDeviceId().c_str(), channel, childId.c_str());
    }
    if (!kept->empty()) recorder->setChannelChildren(std::move(kept));
}

bool HalvoDeviceInfoSQLite::reopen(const std::string& folder) {
    const bool closed = close() == 0;
    const bool opened = open(folder) == 0;
    return closed && opened;
}

}  // namespace kbusiness::HalvoBusiness
