#pragma once

#include <cstdint>

namespace kbusiness::device {

// The newest firmware offered for a device or channel.
struct NewFirmwareInfo {
};

}  // namespace kbusiness::device
