#pragma once

#include <atomic>
#include <vector>

#include "business/device/chm_device_info.h"
#include "business/device/ipc_activation_info.h"
#include "business/device/lum_w_simple_mode.h"
#include "business/device/shared_record.h"

namespace kbusiness::device {

// What a recorder's channel manager reported or accepted last.
struct NvrChannelManagerState {
    std::atomic<bool> encodeAdapt{false};  // "encode_adapt"
    std::atomic<bool> smartCodec{false};   // "smart_codec"
    // Devices attached to the recorder, for the recorder's channel pages;
    // read and written while the device's operation mutex is held.
    std::vector<ChmDeviceInfo> deviceList;
    std::vector<ChmDeviceInfo> deviceList2;
    SharedRecord<LumWSimpleMode> simpleMode;      // "simple_mode"
    SharedRecord<IpcActivationInfo> ipcActivation;  // "ipc_activation"
};

}  // namespace kbusiness::device
