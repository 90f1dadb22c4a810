#pragma once

#include <cstdint>
#include <memory>

#include "business/device/device_info.h"
#include "business/device/device_request.h"

namespace kbusiness::device {

// The wake-up requests of a battery camera's "low_power" module.
//
// Each returns -601225 without a device record, -601226 without a request
// channel or its parameter record (nothing is sent), else the reply
// check's code (the transport's, or the device's "error_code").
//
// Stateless; callers run the members on a temporary object. Threads: the
// members block in DeviceRequest::send on worker threads, never on the GUI
// thread; output arguments belong to the caller.
class LowPowerDevComm {
public:
    // Asks the camera to wake up. The command's value is the text "null",
    // which the cameras expect instead of a JSON null.
    int wakeUpDevice(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device) const;
    // The camera's wake-up status: 0 asleep, 2 awake, anything else still
    // waking; the leading integer of the reply's text, 0 when it has none
    // (also when the reply has no status section). On a failure (-600004
    // for a body that is not JSON or a member of the wrong kind) `status`
    // keeps the value it came with.
    int getWakeupStatus(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                        int32_t& status) const;
};

}  // namespace kbusiness::device
