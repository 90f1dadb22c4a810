#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/request_delegate.h"

namespace kbusiness::device {
class DeviceInfo;
}

namespace kbusiness::transfer {

class PreStartCheck;

// What the message resource downloader needs of the business layer: the
// message's device, the check for images kept on the device, and the cloud
// request that lists a device's alarm images at an alarm time.
//
// Threads: getDeviceInfo and getPreStartCheck on the calling task's thread;
// the handler given to requestResourceUrls runs on the thread that completes
// the gateway's request.
class MessageDownloadDelgate {
public:
    virtual ~MessageDownloadDelgate() = default;
    // Empty when no device results.
    virtual std::shared_ptr<kbusiness::device::DeviceInfo> getDeviceInfo(const std::string& deviceId) = 0;
    // The check a picture download of the device's channel passes before it
    // starts (business/transfer/pre_start_check.h); empty: none. The
    // downloader passes `reserved` 0.
    virtual std::shared_ptr<PreStartCheck> getPreStartCheck(const std::string& deviceId, int32_t reserved,
                                                            int32_t channel) = 0;
    // Returns at once; the handler `handler` holds gets the reply once (it
    // may be moved out of `handler`).
    virtual void requestResourceUrls(knet::gateway::RequestDelegate& handler, const std::string& deviceId,
                                     int32_t channel, const std::string& extra, int64_t alarmTime) = 0;
};

}  // namespace kbusiness::transfer
