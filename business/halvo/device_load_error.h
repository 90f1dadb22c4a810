#pragma once

#include <cstdint>

#include "business/device/device_request_error.h"

// Result codes of loading a device's information (LoadHalvoDeviceInfoTask
// and HalvoDeviceInfoLoader), besides the device's and the cloud's own.
namespace kbusiness::HalvoBusiness::load_error {

// No device record was given, or a step found none (the recorder of a
// channel camera).
constexpr int32_t kDeviceMissing = device::error::kDeviceMissing;
// The device's request channel is missing or not connected.
constexpr int32_t kChannelMissing = device::error::kChannelMissing;
// The recorder reports the channel camera's channel as not reachable.
constexpr int32_t kChannelUnavailable = -601201;
// The cloud's "device offline" and "access server offline": a step list
// stops after either.
constexpr int32_t kDeviceOffline = -80327;
constexpr int32_t kAccessServerOffline = -80379;
// The loader's pool refused the load (queue full or pool stopped); the
// caller hears Finished with this code instead of nothing.
constexpr int32_t kLoadNotQueued = -601299;

}  // namespace kbusiness::HalvoBusiness::load_error
