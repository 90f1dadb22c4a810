#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "business/device/channel_record_plan.h"
#include "business/device/device_plan_advance.h"
#include "business/device/device_usb_disk_info.h"
#include "business/device/harddisk_eachday_storage.h"
#include "business/device/record_control.h"

namespace kbusiness::device {

// Storage settings of a recorder. Each part is its own shared record, empty
// until its first write; DeviceInfo publishes a new NVRStorageSetting (with
// new copies of the parts it changes) on every write, so a holder of an
// older one never sees a part change under it.
struct NVRStorageSetting {
    std::shared_ptr<std::map<int32_t, ChannelRecordPlan>> recordPlans;  // by channel number
    std::shared_ptr<RecordControl> recordControl;
    std::pair<int32_t, int32_t> hdExtend{0, 0};  // "hd_extend": switched on (0/1), level (0 low .. 3 other)
    std::shared_ptr<HarddiskEachdayStorage> eachdayStorage;
    std::shared_ptr<DevicePlanAdvance> planAdvance;
    std::shared_ptr<std::vector<DeviceUSBDiskInfo>> usbDisks;
};

}  // namespace kbusiness::device
