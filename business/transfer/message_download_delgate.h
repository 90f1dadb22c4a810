#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/request_delegate.h"

namespace kbusiness::device {
class DeviceInfo;
}

namespace kbusiness::transfer {

// What a message-image task checks before it takes images kept on the
// device itself; defined by the device media transfers.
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
    virtual std::shared_ptr<PreStartCheck> getPreStartCheck(const std::string& deviceId, int32_t channel) = 0;
    // Returns at once; `handler` gets the reply once.
    virtual void requestResourceUrls(knet::gateway::RequestDelegate handler, const std::string& deviceId,
                                     int32_t channel, const std::string& extra, int64_t alarmTime) = 0;
};

}  // namespace kbusiness::transfer
