#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/halvo/alarm_log_requests.h"
#include "business/transfer/message_download_delgate.h"

namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfoManager;
}

namespace kbusiness::HalvoBusiness::transfer {

constexpr const char* kAlarmImagesPath = "/korrin/index/v1/getAlarmImages";

// Serves the download of a message's alarm images: the device comes from
// the device-information manager, the image list from the business cloud.
// Holds no mutable state; shared by its downloader and the tasks.
class HalvoMessageDownloadDelgate : public kbusiness::transfer::MessageDownloadDelgate {
public:
    // On the process-wide manager and business gateway.
    HalvoMessageDownloadDelgate();
    // On these (tests); the manager outlives the delegate.
    HalvoMessageDownloadDelgate(HalvoDeviceInfoManager& devices, message::GatewayPtr gateway);

    std::shared_ptr<kbusiness::device::DeviceInfo> getDeviceInfo(const std::string& deviceId) override;
    // Images kept on the device need no check here: always empty.
    std::shared_ptr<kbusiness::transfer::PreStartCheck> getPreStartCheck(const std::string& deviceId,
                                                                         int32_t reserved,
                                                                         int32_t channel) override;
    // The channel and the extra argument are not part of the request.
    void requestResourceUrls(knet::gateway::RequestDelegate& handler, const std::string& deviceId, int32_t channel,
                             const std::string& extra, int64_t alarmTime) override;

    // {"alarmTimestamp":"<decimal>","devId":".."}: the time travels as text.
    static std::string alarmImagesBody(const std::string& deviceId, int64_t alarmTime);

private:
    HalvoDeviceInfoManager& devices_;
    const message::GatewayPtr gateway_;
};

}  // namespace kbusiness::HalvoBusiness::transfer
