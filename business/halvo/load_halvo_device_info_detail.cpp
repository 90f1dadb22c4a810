// The device-detail step: the business cloud's details of a device, and
// their application to the device's record.
#include <mutex>
#include <string>

#include "business/device/channel_info.h"
#include "business/device/device_util.h"
#include "business/halvo/device_load_error.h"
#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/load_halvo_device_info_task.h"

namespace kbusiness::HalvoBusiness {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes only: a model name may hold a "+" of its own, which
// stays; a "%" not followed by two hex digits is kept as it stands.
std::string percentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Channel numbers of the details count from 1, the records' from 0.
int32_t recordChannel(int32_t detailChannel) { return detailChannel > 0 ? detailChannel - 1 : detailChannel; }

}  // namespace

int LoadHalvoDeviceInfoTask::getDeviceDetail(Device& device, bool& sipDevice) {
    if (!device) return load_error::kDeviceMissing;
    auto service = gateway_ ? HalvoDeviceCloudReqService::create(gateway_) : HalvoDeviceCloudReqService::create();
    HalvoDeviceDetail detail;
    if (const int r = service->getDeviceDetail(useV2DeviceApi_, device->getDeviceId(), detail)) return r;
    applyDeviceDetail(device, detail, manager_, storeGeneration_);
    if (device->isChildOfParent()) {
        // The recorder's answer must not inherit the camera's lists.
        detail.clear();
        const std::string parentId = device->getParentId();
        if (service->getDeviceDetail(useV2DeviceApi_, parentId, detail) == 0) {
            if (auto parent = manager_.findDevice(parentId, storeGeneration_))
                applyDeviceDetail(parent, detail, manager_, storeGeneration_);
        }
    }
    sipDevice = device->isSipDevice();
    return 0;
}

void LoadHalvoDeviceInfoTask::applyDeviceDetail(const Device& device, const HalvoDeviceDetail& detail) {
    HalvoDeviceInfoManager& manager = HalvoDeviceInfoManager::instance();
    applyDeviceDetail(device, detail, manager, manager.storeGeneration());
}

void LoadHalvoDeviceInfoTask::applyDeviceDetail(const Device& device, const HalvoDeviceDetail& detail,
                                                HalvoDeviceInfoManager& manager, uint64_t storeGeneration) {
    if (!device) return;
    std::lock_guard<std::mutex> hold(device->getOperationMutex());
    device->getBaseInfo();
    device->setMac(detail.mac);
    device->setAddress(detail.ip);
    device->setUsername("admin");
    device->setPassword(detail.password);
    device->setAlias(detail.deviceName);
    device->setDeviceModel(percentDecoded(detail.deviceModel));
    device->setStatusFlag(detail.deviceStatus, 0);
    device->setParentId(detail.parentId);
    if (device->getDeviceType() == -1) {
        const auto [kind, code] = device::DeviceUtil::deviceKindFromCode(
            device::DeviceUtil::deviceTypeFromString(detail.deviceType));
        device->setSubType(code);
        device->setDeviceType(kind);
    }
    if (detail.channel > 0) device->setChannelId(detail.channel - 1);
    device->setSipDevice(detail.protocol == "SIP DEV" || detail.protocol == "SIP PLATFORM");
    if (device->getFirmwareVersion() != detail.firmwareVersion ||
        device->getHardwareVersion() != detail.hardwareVersion) {
        device->setFirmwareVersion(detail.firmwareVersion);
        device->setHardwareVersion(detail.hardwareVersion);
        // A new firmware may bring other capabilities: every load runs again.
        for (int32_t purpose : {2, 1, 0}) device->setLoadedFor(purpose, false);
    }
    const int kind = device->getDeviceType();
    if (kind == device::kKindRecorder && !detail.ipcList.empty()) {
        device->ensureChannelCount(detail.ipcNum);
        for (const HalvoIpcEntry& entry : detail.ipcList)
            device->setChannelChildId(recordChannel(entry.channel), entry.deviceId);
        manager.writeStore(storeGeneration, [&](HalvoDeviceInfoSQLite& store) {
            store.updateExtraValue(device->getDeviceId(), device);
        });
    }
    if (kind == device::kKindCamera && !detail.channelInfos.empty()) {
        device::DeviceChannelTable& table = device->getChannelTable();
        device->ensureChannelCount(static_cast<int>(detail.channelInfos.size()));
        for (size_t j = 0; j < detail.channelInfos.size() && static_cast<int>(j) < table.size(); ++j) {
            device->setChannelChildId(recordChannel(detail.channelInfos[j].channelId), device->getDeviceId());
            if (auto channel = table.channelAt(static_cast<int>(j))) channel->setName(detail.channelInfos[j].channelName);
        }
    }
}

}  // namespace kbusiness::HalvoBusiness
