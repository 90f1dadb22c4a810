#include "business/device/low_power_dev_comm.h"

#include "business/device/capability_request.h"
#include "business/device/device_exchange.h"
#include "business/device/json/text_rules.h"
#include "business/device/wakeup_status_reply.h"

namespace kbusiness::device {

int LowPowerDevComm::wakeUpDevice(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device) const {
    if (const int r = capability_request::checkArguments(request, device)) return r;
    return sendChecked(*request, {{"method", "do"}, {"low_power", {{"wakeup", "null"}}}});
}

int LowPowerDevComm::getWakeupStatus(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                                     int32_t& status) const {
    if (const int r = capability_request::checkArguments(request, device)) return r;
    WakeupStatusReply reply;
    const int result =
        exchangeRecord(*request, {{"method", "get"}, {"low_power", {{"name", "wakeup_status"}}}}, reply);
    if (result != 0) return result;
    status = json::leadingInt(reply.status);
    return 0;
}

}  // namespace kbusiness::device
