#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/capability_section_reply.h"
#include "business/device/device_info.h"
#include "business/device/device_request.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// The "capability" section of a device's "harddisk_capability": every value
// a text.
struct RawHarddiskCapability {
    std::string supportDiskArea;
    std::string supportHdExtend;
    std::string supportSearchLogSubType;
    std::string storageModuleVersion;

    static constexpr auto fields = json::fieldList(
        json::field("support_disk_area", &RawHarddiskCapability::supportDiskArea),
        json::field("support_hd_extend", &RawHarddiskCapability::supportHdExtend),
        json::field("support_search_log_sub_type", &RawHarddiskCapability::supportSearchLogSubType),
        json::field("storage_module_version", &RawHarddiskCapability::storageModuleVersion));
};

inline constexpr std::string_view kHarddiskCapabilitySection[] = {"harddisk_capability", "capability"};

using HarddiskCapabilityReply = CapabilitySectionReply<RawHarddiskCapability, kHarddiskCapabilitySection>;

// Asks the device-level storage capability and keeps its four flags in the
// device's HarddiskCapabilityInfo: -601225 without a device, -601226
// without a request channel, -601231 (unsent) when the device-level module
// spec does not offer it, the reply check's code, -600004 for a body that
// cannot be read; a reply without the section stores every flag off.
int getHarddiskCapability(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> info);

// Converts the section (a flag is set only by the text "1") and stores it
// under the device's operation mutex.
void applyHarddiskCapability(const RawHarddiskCapability& section, const std::shared_ptr<DeviceInfo>& info);

}  // namespace kbusiness::device
