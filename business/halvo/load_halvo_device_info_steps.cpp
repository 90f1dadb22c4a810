// The loading steps, one device request each, and the three step lists.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/harddisk_capability_request.h"
#include "business/halvo/device_load_error.h"
#include "business/halvo/load_halvo_device_info_task.h"

namespace kbusiness::HalvoBusiness {

namespace {

using device::BasicInfoDevComm;
using device::DeviceModuleSpec;
using SpecPtr = std::shared_ptr<DeviceModuleSpec>;

// The module spec of a device announcing nothing to ask is no failure: a
// device that offers no capability sections can still open its settings.
int nothingToAskIsDone(int result) { return result == device::error::kNothingToAsk ? 0 : result; }

// Runs `ask(channelId)` for each channel of a multi-sensor device, nothing
// for any other device. The count is read again after every channel: a
// reply may grow the table.
template <class Ask>
void forEachSensorChannel(const LoadHalvoDeviceInfoTask::Device& device, const Ask& ask) {
    if (!device || !device->isMultiSensor(-1)) return;
    for (int i = 0; i < device->getChannelTable().size(); ++i) {
        auto channel = device->getChannelTable().channelAt(i);
        if (channel) ask(channel->getChannelId());
    }
}

using Load = int (LoadHalvoDeviceInfoTask::*)(LoadHalvoDeviceInfoTask::Device&);

// One step a load, each over `device`, in the order given.
std::vector<LoadHalvoDeviceInfoTask::Step> stepsOf(LoadHalvoDeviceInfoTask& task,
                                                   LoadHalvoDeviceInfoTask::Device& device,
                                                   std::initializer_list<Load> loads) {
    std::vector<LoadHalvoDeviceInfoTask::Step> steps;
    steps.reserve(loads.size());
    for (Load load : loads) steps.push_back([&task, &device, load] { return (task.*load)(device); });
    return steps;
}

}  // namespace

void LoadHalvoDeviceInfoTask::writeModuleSpec(const Device& device) {
    if (!device) return;
    auto spec = device->getModuleSpecSlot(-1).copyShared();
    if (!spec) return;
    write([&](HalvoDeviceInfoSQLite& store) { store.updateCapability(device->getDeviceId(), spec); });
}

int LoadHalvoDeviceInfoTask::loadModuleSpec(Device& device) {
    const int r = BasicInfoDevComm().getModuleSpec(requestFor(device), device);
    // Whatever came back, the cell holds what the record holds now.
    writeModuleSpec(device);
    return r;
}

int LoadHalvoDeviceInfoTask::loadSensorModuleSpec(Device& device) {
    if (!device || !device->isMultiSensor(-1)) return 0;
    const int r = BasicInfoDevComm().getMultiSensorInfo(requestFor(device), device, false);
    writeModuleSpec(device);
    return r;
}

int LoadHalvoDeviceInfoTask::loadImageCapability(Device& device) {
    auto request = requestFor(device);
    if (!request || !device->hasNewVersionCapability(request->getCommParam()->channel, "image")) return 0;
    return BasicInfoDevComm().getImageCapability(request, device);
}

int LoadHalvoDeviceInfoTask::loadCapabilities(Device& device) {
    const int r = BasicInfoDevComm().getWholeCapability(requestFor(device), device);
    if (r == 0) {
        write([&](HalvoDeviceInfoSQLite& store) {
            store.updateAllCapabilities(device->getDeviceId(), device);
            store.updateDeviceInfo(device);
        });
    }
    return nothingToAskIsDone(r);
}

int LoadHalvoDeviceInfoTask::loadBasicInfo(Device& device) {
    return BasicInfoDevComm().getBasicInfo(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadSystemCapability(Device& device) {
    return BasicInfoDevComm().getActivateSupport(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadMediaEncrypt(Device& device) {
    return BasicInfoDevComm().getMediaEncrypt(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadPeopleDetectionCapability(Device& device) {
    return BasicInfoDevComm().getPeopleDetectionCapability(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadLinkageCapability(Device& device) {
    return BasicInfoDevComm().getLinkageCapability(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadSmartMsgPushCapability(Device& device) {
    return BasicInfoDevComm().getSmartMsgPushCapability(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadAlarmAudioTypeCapability(Device& device) {
    if (BasicInfoDevComm().getAlarmAudioTypeCapability(requestFor(device), device) == 0) {
        auto capability = device->getAlarmAudioTypeCapability(-1);
        if (capability) {
            write([&](HalvoDeviceInfoSQLite& store) { store.updateCapability(device->getDeviceId(), capability); });
        }
    }
    return 0;
}

int LoadHalvoDeviceInfoTask::loadSensorCapabilities(Device& device) {
    int result = 0;
    forEachSensorChannel(device, [&](int id) {
        auto request = requestFor(device);
        request->getCommParam()->channel = id;
        if (device->hasNewVersionCapability(id, "image")) BasicInfoDevComm().getImageCapability(request, device);
        result = nothingToAskIsDone(BasicInfoDevComm().getWholeCapability(request, device));
    });
    return result;
}

int LoadHalvoDeviceInfoTask::loadSensorLinkageCapability(Device& device) {
    int result = 0;
    forEachSensorChannel(device, [&](int id) {
        auto request = requestFor(device);
        request->getCommParam()->channel = id;
        if (device->supportsLinkageCapability(id)) result = BasicInfoDevComm().getLinkageCapability(request, device);
    });
    return result;
}

int LoadHalvoDeviceInfoTask::loadRecorderCapability(Device& device) {
    const int r = BasicInfoDevComm().getSystemCapability(requestFor(device), device);
    if (r == 0) {
        write([&](HalvoDeviceInfoSQLite& store) { store.updateSupplementCapabilities(device->getDeviceId(), device); });
    }
    return r;
}

int LoadHalvoDeviceInfoTask::loadHarddiskCapability(Device& device) {
    const int r = device::getHarddiskCapability(requestFor(device), device);
    if (r == 0) {
        write([&](HalvoDeviceInfoSQLite& store) { store.updateExtraCapability(device->getDeviceId(), device); });
    }
    return r;
}

int LoadHalvoDeviceInfoTask::loadChannelList(Device& device) {
    if (!device) return load_error::kDeviceMissing;
    if (device->supportsGetByPage(1)) return BasicInfoDevComm().getChannelInfoByPage(requestFor(device), device);
    return BasicInfoDevComm().getChannelInfoTable(requestFor(device), device);
}

int LoadHalvoDeviceInfoTask::loadChannelModuleSpecFromSensorTable(Device& device) {
    if (!device) return load_error::kDeviceMissing;
    Device parent = parentOf(device);
    const int r = BasicInfoDevComm().getMultiSensorInfo(requestFor(device), parent, true);
    if (r == 0) {
        copyFromParent(device, parent, 0);
        writeModuleSpec(device);
    }
    return r;
}

int LoadHalvoDeviceInfoTask::loadChannelModuleSpecFromDevice(Device& device) {
    if (!device) return load_error::kDeviceMissing;
    Device parent = parentOf(device);
    const int r = BasicInfoDevComm().getModuleSpec(requestFor(device), parent);
    if (r == 0) {
        copyFromParent(device, parent, 0);
        writeModuleSpec(device);
    }
    return r;
}

int LoadHalvoDeviceInfoTask::loadChannelImageCapability(Device& device) {
    auto request = requestFor(device);
    if (!request || !device->hasNewVersionCapability(request->getCommParam()->channel, "image")) return 0;
    return BasicInfoDevComm().getImageCapability(request, parentOf(device));
}

int LoadHalvoDeviceInfoTask::loadChannelConnectInfo(Device& device) {
    if (!device) return load_error::kDeviceMissing;
    Device parent = parentOf(device);
    const int r = BasicInfoDevComm().getCapability(requestFor(device), parent);
    if (r == 0) {
        copyFromParent(device, parent, 2);
        write([&](HalvoDeviceInfoSQLite& store) {
            store.updateCoreCapabilities(device->getDeviceId(), device);
            store.updateDeviceInfo(parent);
        });
    }
    return r;
}

std::vector<LoadHalvoDeviceInfoTask::Step> LoadHalvoDeviceInfoTask::necessarySteps(Device& device) {
    using T = LoadHalvoDeviceInfoTask;
    return stepsOf(*this, device,
                   {&T::loadModuleSpec, &T::loadSensorModuleSpec, &T::loadImageCapability, &T::loadCapabilities});
}

std::vector<LoadHalvoDeviceInfoTask::Step> LoadHalvoDeviceInfoTask::optionalSteps(Device& device) {
    using T = LoadHalvoDeviceInfoTask;
    return stepsOf(*this, device,
                   {&T::loadBasicInfo, &T::loadMediaEncrypt, &T::loadSystemCapability, &T::loadSensorCapabilities,
                    &T::loadSensorLinkageCapability, &T::loadPeopleDetectionCapability, &T::loadLinkageCapability,
                    &T::loadSmartMsgPushCapability, &T::loadAlarmAudioTypeCapability});
}

std::vector<LoadHalvoDeviceInfoTask::Step> LoadHalvoDeviceInfoTask::recorderSteps(Device& device) {
    using T = LoadHalvoDeviceInfoTask;
    return stepsOf(*this, device,
                   {&T::loadBasicInfo, &T::loadRecorderCapability, &T::loadHarddiskCapability, &T::loadChannelList});
}

}  // namespace kbusiness::HalvoBusiness
