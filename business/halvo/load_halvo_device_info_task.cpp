#include "business/halvo/load_halvo_device_info_task.h"

#include <cstdarg>
#include <mutex>
#include <utility>

#include "business/device/device_module_capabilities.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/device_load_error.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

const char kTag[] = "LoadHalvoDeviceInfoTask";

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    kutil::Log::printv(kutil::Log::Error, kTag, format, args);
    va_end(args);
}

bool endsList(int result) {
    return result == load_error::kDeviceOffline || result == load_error::kAccessServerOffline;
}

}  // namespace

LoadHalvoDeviceInfoTask::LoadHalvoDeviceInfoTask(bool useV2DeviceApi, HalvoDeviceInfoManager& manager,
                                                 std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : useV2DeviceApi_(useV2DeviceApi),
      manager_(manager),
      gateway_(std::move(gateway)),
      storeGeneration_(manager.storeGeneration()) {}

std::shared_ptr<SMBDeviceRequest> LoadHalvoDeviceInfoTask::requestFor(const Device& device) {
    if (!device) return nullptr;
    return createSMBDeviceRequest(device, device->isChildOfParent(), device->getChannelId(), gateway_);
}

LoadHalvoDeviceInfoTask::Device LoadHalvoDeviceInfoTask::parentOf(const Device& device) {
    if (!device) return nullptr;
    const std::string parentId = device->getParentId();
    if (parentId.empty()) return nullptr;
    return manager_.findDevice(parentId, storeGeneration_);
}

void LoadHalvoDeviceInfoTask::write(const std::function<void(HalvoDeviceInfoSQLite&)>& write) {
    manager_.writeStore(storeGeneration_, write);
}

void LoadHalvoDeviceInfoTask::copyFromParent(const Device& device, const Device& parent, int part) {
    if (device && parent) device->copyFromParentChannel(parent, part);
}

int LoadHalvoDeviceInfoTask::runUntilOffline(const std::vector<Step>& steps) {
    int result = 0;
    for (const Step& step : steps) {
        result = step();
        if (endsList(result)) break;
    }
    return result;
}

int LoadHalvoDeviceInfoTask::loadDeviceInfoForPlay(Device& device) {
    if (!device) {
        logLine("loadDeviceInfoForPlay cannot find device\n");
        return load_error::kDeviceMissing;
    }
    bool sip = false;
    if (const int r = getDeviceDetail(device, sip)) return r;
    if (sip) return 0;
    const int r = device->isChildOfParent() ? loadChannelInfoForPlay(device) : loadIPCInfoForPlay(device);
    if (r != 0) return r;
    Device held = device;
    write([&](HalvoDeviceInfoSQLite& store) { store.updateExtraCapability(held->getDeviceId(), held); });
    return 0;
}

int LoadHalvoDeviceInfoTask::loadDeviceInfoForSetting(Device& device) {
    if (!device) {
        logLine("loadDeviceInfoForSetting cannot find device\n");
        return load_error::kDeviceMissing;
    }
    bool sip = false;
    if (const int r = getDeviceDetail(device, sip)) {
        logLine("getDeviceDetail fail, spDev = [%p], ret = %d\n", static_cast<void*>(device.get()), r);
        return r;
    }
    if (sip) return 0;
    if (device->getDeviceType() == device::kKindRecorder) return loadNVRInfo(device);
    if (device->isChildOfParent()) return loadChannelInfoForSetting(device);
    return loadIPCInfoForSetting(device);
}

int LoadHalvoDeviceInfoTask::loadIPCInfoForPlay(Device& device) {
    if (const int r = loadModuleSpec(device)) {
        logLine("loadModuleSpec fail, spDev = [%p], ret = %d\n", static_cast<void*>(device.get()), r);
        return r;
    }
    loadSensorModuleSpec(device);
    loadImageCapability(device);
    loadSystemCapability(device);
    loadBasicInfo(device);
    loadCapabilities(device);
    return loadSensorCapabilities(device);
}

int LoadHalvoDeviceInfoTask::loadIPCInfoForSetting(Device& device) {
    const std::vector<Step> necessary = necessarySteps(device);
    for (size_t i = 0; i < necessary.size(); ++i) {
        if (const int r = necessary[i]()) {
            logLine("loadIPCInfoForSetting necessaryFunc[%d] fail, spDev = [%p], ret = %d\n", static_cast<int>(i),
                    static_cast<void*>(device.get()), r);
            return r;
        }
    }
    return runUntilOffline(optionalSteps(device));
}

int LoadHalvoDeviceInfoTask::loadNVRInfo(Device& device) {
    if (!device) return load_error::kDeviceMissing;
    if (const int r = loadModuleSpec(device)) {
        logLine("loadModuleSpec fail, ret = %d\n", r);
        return r;
    }
    const int result = runUntilOffline(recorderSteps(device));
    if (result != 0) {
        logLine("loadNVRInfo fail, initChannelList manually\n");
        if (device->getChannelTable().size() != device->getMaxChannelNum()) {
            std::lock_guard<std::mutex> hold(device->getOperationMutex());
            device->initChannels();
        }
    }
    return result;
}

namespace {

// A channel camera of another maker: its capabilities come from the
// recorder's channel text, not from the camera.
void takeForeignCamera(const LoadHalvoDeviceInfoTask::Device& device, const LoadHalvoDeviceInfoTask::Device& parent) {
    {
        std::lock_guard<std::mutex> hold(device->getOperationMutex());
        device->updateBaseInfo([](device::DeviceBaseInfo& base) { base.notSupportModuleSpec = true; });
        device->getModuleSpecSlot(-1).store(std::make_shared<device::DeviceModuleSpec>());
    }
    LoadHalvoDeviceInfoTask::copyFromParent(device, parent, 3);
}

}  // namespace

int LoadHalvoDeviceInfoTask::loadChannelInfoForPlay(Device& device) {
    Device parent = parentOf(device);
    if (!parent) return load_error::kDeviceMissing;
    if (const int r = loadModuleSpec(parent)) {
        logLine("loadModuleSpec fail, spDev = [%p], ret = %d\n", static_cast<void*>(device.get()), r);
        return r;
    }
    loadBasicInfo(parent);
    loadRecorderCapability(parent);
    loadChannelList(parent);
    copyFromParent(device, parent, 1);
    if (device->getBasicChannelInfo()->state == 0) return load_error::kChannelUnavailable;
    if (!device->isOwnBrand()) {
        takeForeignCamera(device, parent);
        return 0;
    }
    if (const int r = loadChannelModuleSpec(device)) {
        logLine("loadChannelModuleSpec fail, spDev = [%p],ret = %d\n", static_cast<void*>(device.get()), r);
        return r;
    }
    loadChannelImageCapability(device);
    const int r = loadChannelConnectInfo(device);
    if (r != 0) logLine("loadChannelConnectInfo fail, spDev = [%p],ret = %d\n", static_cast<void*>(device.get()), r);
    return r;
}

int LoadHalvoDeviceInfoTask::loadChannelInfoForSetting(Device& device) {
    Device parent = parentOf(device);
    const int parentResult = parent ? loadNVRInfo(parent) : load_error::kDeviceMissing;
    if (parentResult == 0) {
        copyFromParent(device, parent, 1);
        if (device->getBasicChannelInfo()->state == 0) return load_error::kChannelUnavailable;
        if (!device->isOwnBrand()) {
            takeForeignCamera(device, parent);
            return 0;
        }
    }
    if (const int r = loadChannelModuleSpec(device)) {
        logLine("loadChannelModuleSpec fail, ret = %d\n", r);
        return r;
    }
    loadChannelImageCapability(device);
    const int r = loadChannelConnectInfo(device);
    if (r != 0) logLine("loadChannelConnectInfo fail, ret = %d\n", r);
    return r;
}

int LoadHalvoDeviceInfoTask::loadChannelModuleSpec(Device& device) {
    if (device && device->supportsPanoramaStitchCloseup()) return loadChannelModuleSpecFromSensorTable(device);
    return loadChannelModuleSpecFromDevice(device);
}

}  // namespace kbusiness::HalvoBusiness
