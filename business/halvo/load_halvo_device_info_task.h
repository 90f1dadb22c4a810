#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business/halvo/halvo_device_detail.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/smb_device_request.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// Brings one device's information up to date in one synchronous run: the
// business cloud's details of the device first, then what only the device
// can tell (module spec and capabilities; for a camera on a recorder,
// through the recorder), each answer stored in the device's record and the
// received records written to the device-information store.
//
// Which steps run depends on the purpose (play or settings) and on the
// device: a recorder, a channel camera (HalvoDeviceInfo::isChildOfParent)
// or any other device. Steps return the request's code; the flows decide
// which codes end a load.
//
// Threads: runs on the calling thread (a loader pool thread or a page's
// worker), never the GUI thread; every request blocks until its reply.
// Takes the device's operation mutex only around the brand branch, the
// channel completion and the detail application. Store writes are dropped
// when the manager's store was reopened (another user) after the task was
// made.
class LoadHalvoDeviceInfoTask {
public:
    using Device = std::shared_ptr<HalvoDeviceInfo>;
    using Step = std::function<int()>;

    // Sends the detail request in its second version when `useV2DeviceApi`.
    // `gateway` carries both the cloud and the device requests; without one
    // the business gateway does.
    explicit LoadHalvoDeviceInfoTask(bool useV2DeviceApi,
                                     HalvoDeviceInfoManager& manager = HalvoDeviceInfoManager::instance(),
                                     std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    // Purpose 1 (play), and purposes 0 and 2 (settings).
    int loadDeviceInfoForPlay(Device& device);
    int loadDeviceInfoForSetting(Device& device);
    // One settings load on a task of its own over the process's manager and
    // business gateway, as the settings provider runs it.
    static int loadDeviceInfoForSetting(bool useV2DeviceApi, Device device) {
        LoadHalvoDeviceInfoTask task(useV2DeviceApi);
        return task.loadDeviceInfoForSetting(device);
    }

    // ---- flows ----
    int loadIPCInfoForPlay(Device& device);
    int loadIPCInfoForSetting(Device& device);
    int loadNVRInfo(Device& device);
    int loadChannelInfoForPlay(Device& device);
    int loadChannelInfoForSetting(Device& device);
    int loadChannelModuleSpec(Device& device);

    // ---- the device detail (load_halvo_device_info_detail.cpp) ----
    // 0 with `sipDevice` set from the applied detail, -601225 for an empty
    // device, else the cloud's code (the device untouched).
    int getDeviceDetail(Device& device, bool& sipDevice);
    // Writes the detail into the device under its operation mutex; a
    // recorder's child table goes to the store unless the store was
    // reopened since `storeGeneration`. Nothing for an empty device.
    static void applyDeviceDetail(const Device& device, const HalvoDeviceDetail& detail,
                                  HalvoDeviceInfoManager& manager, uint64_t storeGeneration);
    // The same on the process's manager and the store it has open now.
    static void applyDeviceDetail(const Device& device, const HalvoDeviceDetail& detail);

    // ---- steps (load_halvo_device_info_steps.cpp) ----
    int loadModuleSpec(Device& device);
    int loadSensorModuleSpec(Device& device);
    int loadImageCapability(Device& device);
    int loadCapabilities(Device& device);
    int loadBasicInfo(Device& device);
    int loadSystemCapability(Device& device);
    int loadMediaEncrypt(Device& device);
    int loadPeopleDetectionCapability(Device& device);
    int loadLinkageCapability(Device& device);
    int loadSmartMsgPushCapability(Device& device);
    int loadAlarmAudioTypeCapability(Device& device);
    int loadSensorCapabilities(Device& device);
    int loadSensorLinkageCapability(Device& device);
    int loadRecorderCapability(Device& device);
    int loadHarddiskCapability(Device& device);
    int loadChannelList(Device& device);
    int loadChannelModuleSpecFromSensorTable(Device& device);
    int loadChannelModuleSpecFromDevice(Device& device);
    int loadChannelImageCapability(Device& device);
    int loadChannelConnectInfo(Device& device);

    // The three lists, built afresh for each run over `device`.
    std::vector<Step> necessarySteps(Device& device);
    std::vector<Step> optionalSteps(Device& device);
    std::vector<Step> recorderSteps(Device& device);

    // When both are set, the device takes `part` of its recorder's entry
    // for its channel (HalvoDeviceInfo::copyFromParentChannel).
    static void copyFromParent(const Device& device, const Device& parent, int part);

private:
    // The device's request channel: channel mode for a channel camera, on
    // its own channel; empty for an empty device.
    std::shared_ptr<SMBDeviceRequest> requestFor(const Device& device);
    // The recorder of a channel camera, or null.
    Device parentOf(const Device& device);
    // Runs `write` on the store unless it was reopened since this task began.
    void write(const std::function<void(HalvoDeviceInfoSQLite&)>& write);
    // Runs every step, stopping after an offline code; the last result.
    static int runUntilOffline(const std::vector<Step>& steps);
    // The module spec of `device` into its ModuleSpec cell.
    void writeModuleSpec(const Device& device);

    const bool useV2DeviceApi_;
    HalvoDeviceInfoManager& manager_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    const uint64_t storeGeneration_;
};

}  // namespace kbusiness::HalvoBusiness
