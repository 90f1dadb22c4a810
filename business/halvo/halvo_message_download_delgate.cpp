#include "business/halvo/halvo_message_download_delgate.h"

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/platform_request.h"

namespace kbusiness::HalvoBusiness::transfer {

HalvoMessageDownloadDelgate::HalvoMessageDownloadDelgate()
    : HalvoMessageDownloadDelgate(HalvoDeviceInfoManager::instance(), message::businessGateway()) {}

HalvoMessageDownloadDelgate::HalvoMessageDownloadDelgate(HalvoDeviceInfoManager& devices,
                                                         message::GatewayPtr gateway)
    : devices_(devices), gateway_(std::move(gateway)) {}

std::shared_ptr<kbusiness::device::DeviceInfo> HalvoMessageDownloadDelgate::getDeviceInfo(
    const std::string& deviceId) {
    return devices_.findKnownDevice(deviceId);
}

std::shared_ptr<kbusiness::transfer::PreStartCheck> HalvoMessageDownloadDelgate::getPreStartCheck(
    const std::string&, int32_t, int32_t) {
    return nullptr;
}

std::string HalvoMessageDownloadDelgate::alarmImagesBody(const std::string& deviceId, int64_t alarmTime) {
    return kbusiness::device::json::dumpCompact(
        nlohmann::json{{"alarmTimestamp", std::to_string(alarmTime)}, {"devId", deviceId}});
}

void HalvoMessageDownloadDelgate::requestResourceUrls(knet::gateway::RequestDelegate& handler,
                                                      const std::string& deviceId, int32_t, const std::string&,
                                                      int64_t alarmTime) {
    sendPlatformRequest(gateway_, kAlarmImagesPath, alarmImagesBody(deviceId, alarmTime), std::move(handler.handler));
}

}  // namespace kbusiness::HalvoBusiness::transfer
