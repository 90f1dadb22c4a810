#include "business/device/harddisk_capability_request.h"

#include <mutex>

#include "business/device/capability_request.h"
#include "business/device/device_exchange.h"
#include "business/device/harddisk_capability_info.h"
#include "business/device/json/text_rules.h"

namespace kbusiness::device {

int getHarddiskCapability(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> info) {
    if (const int r = capability_request::checkArguments(request, info)) return r;
    if (!info->supportsHardDiskCapability()) return error::kNotOffered;
    const json::Json query = {{"harddisk_capability", {{"name", "capability"}}}, {"method", "get"}};
    HarddiskCapabilityReply reply;
    if (const int r = exchangeRecord(*request, query, reply)) return r;
    applyHarddiskCapability(reply.section, info);
    return 0;
}

void applyHarddiskCapability(const RawHarddiskCapability& section, const std::shared_ptr<DeviceInfo>& info) {
    if (!info) return;
    HarddiskCapabilityInfo capability;
    capability.supportDiskArea = section.supportDiskArea == "1";
    capability.supportHDExtend = section.supportHdExtend == "1";
    capability.supportSearchLogSubType = section.supportSearchLogSubType == "1";
    // The leading number as atoi reads it, saturated rather than left to
    // atoi's undefined overflow.
    capability.supportModuleVersion = json::leadingInt(section.storageModuleVersion);
    std::lock_guard<std::mutex> hold(info->getOperationMutex());
    info->setHarddiskCapability(capability);
}

}  // namespace kbusiness::device
