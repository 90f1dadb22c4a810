#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/device/json/record_io.h"
#include "business/halvo/platform_reply_fields.h"
#include "business/halvo/shared_list.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One storage that keeps a device's recordings, as the platform names it.
// The descriptor is its device-tree cache form, whose keys differ from the
// platform's ("type" for "storageType", ...).
struct StorageInfo {
    int32_t storageType = -1;
    std::string storageDevId;    // the device that stores the recordings
    std::string storageDevName;  // its name
    std::string protocol;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::Number>("type", &StorageInfo::storageType),
        device::json::field("id", &StorageInfo::storageDevId),
        device::json::field("name", &StorageInfo::storageDevName),
        device::json::field("protocol", &StorageInfo::protocol));
};

// A StorageInfo as the platform's storage lookup sends it, under the
// platform's member names (descriptor below); a member it leaves out is 0
// or empty. Texts take JSON strings only, the type any number; an element
// that is not an object refuses the reply.
struct PlatformStorageInfo : StorageInfo {
    PlatformStorageInfo() { storageType = 0; }
};

using StorageList = std::vector<StorageInfo>;

// A device's storage list, shared by the loaders' reports and the stores of
// monitor points.
class SharedStorageList : public SharedList<StorageInfo> {
public:
    using SharedList::SharedList;
    SharedStorageList() = default;
    // A braced row of storages reads as its shared form too.
    SharedStorageList(std::initializer_list<StorageInfo> storages) : SharedList(List(storages)) {}
};

// The storages of one device.
struct DeviceStoragePair {
    std::string deviceId;
    SharedStorageList storages;
};

// The body of the storage lookup: one element per device answered, in the
// platform's order.
struct StoragesByIdReply {
    struct Device {
        std::string devId;
        std::vector<PlatformStorageInfo> storages;

        static constexpr auto fields =
            device::json::fieldList(device::json::field<device::json::StringOnly>("devId", &Device::devId),
                            device::json::field<device::json::ListOf<ObjectOnly>>("storages", &Device::storages));
    };

    std::vector<Device> result;

    static constexpr auto fields = device::json::fieldList(device::json::field<device::json::ListOf<ObjectOnly>>("result", &StoragesByIdReply::result));

    // One pair per element of "result", storages in reply order.
    std::vector<DeviceStoragePair> pairs() const {
        std::vector<DeviceStoragePair> out;
        out.reserve(result.size());
        for (const Device& d : result)
            out.push_back(DeviceStoragePair{d.devId, StorageList(d.storages.begin(), d.storages.end())});
        return out;
    }
};

}  // namespace kbusiness::HalvoBusiness::deviceList

namespace kbusiness::device::json {

template <>
struct RecordFields<HalvoBusiness::deviceList::PlatformStorageInfo> {
    using Info = HalvoBusiness::deviceList::StorageInfo;
    using Platform = HalvoBusiness::deviceList::PlatformStorageInfo;
    static constexpr auto fields = fieldList(
        field<Number>("storageType", static_cast<int32_t Platform::*>(&Info::storageType)),
        field<StringOnly>("storageDevId", static_cast<std::string Platform::*>(&Info::storageDevId)),
        field<StringOnly>("storageDevName", static_cast<std::string Platform::*>(&Info::storageDevName)),
        field<StringOnly>("protocol", static_cast<std::string Platform::*>(&Info::protocol)));
};

}  // namespace kbusiness::device::json
