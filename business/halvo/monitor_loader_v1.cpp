#include "business/halvo/monitor_loader_v1.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"

namespace kbusiness::HalvoBusiness::deviceList {

MonitorLoaderV1::MonitorLoaderV1(LoaderCallbacks storageCallbacks, RegionMonitorsCallback onMonitors,
                                 std::shared_ptr<CloudRequestSender> sender, bool withStorage,
                                 std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : withStorage_(withStorage),
      onMonitors_(std::move(onMonitors)),
      loader_(std::make_shared<MonitorLoader>(std::move(storageCallbacks), std::move(sender), std::move(gateway))) {}

void MonitorLoaderV1::requestRegionDevices(const std::string& regionId, const std::string& projectId, int level) {
    const std::weak_ptr<MonitorLoaderV1> weakSelf = weak_from_this();
    CloudRequestTask task;
    task.path = kPath;
    task.body = device::json::dumpCompact(
        nlohmann::json{{"permissionList", nlohmann::json::array({0, 1, 2})}, {"regionId", regionId}});
    task.onSuccess = [weakSelf, regionId, projectId, level](const std::string& body) {
        if (auto self = weakSelf.lock()) self->onRegionDevicesReply(body, regionId, projectId, level);
    };
    loader_->send(task, level);
}

MonitorInfo MonitorLoaderV1::monitorOf(const PermissionDeviceItem& item, const std::string& regionId,
                                       const std::string& projectId) {
    MonitorInfo m;
    m.deviceId = item.devId;
    m.deviceName = item.devName;
    m.parentId = item.parentId;
    m.regionId = regionId;
    m.projectId = projectId;
    m.cloudStorageVersion = item.cloudStorageVersion;
    m.channelIndex = item.channel > 0 ? item.channel - 1 : item.channel;
    m.isOnline = item.deviceStatus == 1;
    m.applyPreviewCapability(item.previewCapabilityVo);
    // A region device is never shown as a fisheye camera, whatever its capability says.
    m.supportFishEye = false;
    m.applyPermissionList(item.permissionList);
    return m;
}

void MonitorLoaderV1::onRegionDevicesReply(const std::string& body, const std::string& regionId,
                                           const std::string& projectId, int level) {
    PermissionDeviceListReply reply;
    if (const int code = readCloudReply(CloudRequestSender::kLogTag, body, reply); code != 0) {
        loader_->noteFailure(code);
        return;
    }
    RegionMonitorsCallbackParams params;
    params.regionId = regionId;
    params.isFinished = true;
    std::vector<MonitorInfo> monitors;
    std::vector<std::string> ids;
    for (const PermissionDeviceItem& item : reply.result) {
        if (item.permissionList.empty()) continue;
        monitors.push_back(monitorOf(item, regionId, projectId));
        ids.push_back(item.devId);
    }
    params.monitorsByRegion.emplace_back(regionId, std::move(monitors));
    if (withStorage_) loader_->loadStorages(ids, level);
    if (onMonitors_) onMonitors_(params);
}

}  // namespace kbusiness::HalvoBusiness::deviceList
