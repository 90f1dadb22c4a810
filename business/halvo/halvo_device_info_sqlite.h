#pragma once

#include <memory>
#include <string>
#include <vector>

#include "business/device/device_info_sqlite.h"
#include "business/halvo/halvo_device_info.h"
#include "util/container/lru_cache.h"

namespace kbusiness::HalvoBusiness {

using DeviceCache = kutil::container::LRUCache<std::string, device::DeviceInfo>;

// The device store as the product layer uses it: whole devices rebuilt from
// their rows after sign-in, one device loaded on demand, and a device's
// current records written back, whole or by column group.
//
// Threads: as DeviceInfoSQLite. A device is changed only under its
// operation mutex (or before any other thread can reach it); capability
// records are read from a device by atomic copies. Walks over the cache hold
// the cache's mutex, so callers of loadAllDevices and updateAllDevices must
// not hold it.
class HalvoDeviceInfoSQLite : public device::DeviceInfoSQLite {
public:
    // ---- loading ----

    // Applies the stored row of an existing device when its stored channel
    // number and parent id are the device's: base record, capability cells,
    // for a recorder its disk capability and, with `withChannels`, its
    // channel-to-child table and then its channel rows. `logId` names the
    // device in the log line only. False (device unchanged) otherwise.
    bool getDevice(const std::string& logId, bool withChannels, const std::shared_ptr<device::DeviceInfo>& device);
    // A new device for every stored row with a readable BasicInfo, put into
    // the cache; then the channels of every recorder in the cache. False
    // when no row could be read (the cache is left as it was).
    bool loadAllDevices(DeviceCache& cache);
    // Fills a recorder's channels from its channel rows, for the channels
    // its channel-to-child table lists. The caller holds the device's
    // operation mutex or owns the device alone.
    void fillChannelInfo(const std::vector<device::ChannelInfoRow>& channels,
                         const std::shared_ptr<HalvoDeviceInfo>& recorder);
    // Replaces a recorder's channel-to-child table by the one stored in its
    // ExtraValue text, when that holds at least one usable entry.
    void parseExtraInfo(const std::string& extraValue, const std::shared_ptr<HalvoDeviceInfo>& recorder);
    // Closes the store and opens the one in `folder`; true when both worked.
    bool reopen(const std::string& folder);

    // ---- writing (halvo_device_info_sqlite_update.cpp) ----

    // The whole row of the device, and for a recorder with a
    // channel-to-child table the rows of the channels it lists. True for an
    // empty pointer (nothing written).
    bool updateDeviceInfo(const std::shared_ptr<HalvoDeviceInfo>& device);
    // Column groups. Each writes the records the device holds; a cell whose
    // record the device lacks is left as it was.
    bool updateCoreCapabilities(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device);
    bool updateAllCapabilities(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device);
    bool updateSupplementCapabilities(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device);
    bool updateExtraCapability(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device);
    bool updateExtraValue(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device);
    // Every HalvoDeviceInfo of the cache, in one transaction. The cache's
    // mutex is held while the rows are built and written.
    bool updateAllDevices(DeviceCache& cache);

    // The row and channel rows updateDeviceInfo writes for a device.
    static device::DeviceSaveRecord buildSaveRecord(HalvoDeviceInfo& device);

private:
    bool updateCells(const std::string& deviceId, const std::shared_ptr<HalvoDeviceInfo>& device,
                     const std::vector<device::DeviceColumn>& columns);
};

}  // namespace kbusiness::HalvoBusiness
