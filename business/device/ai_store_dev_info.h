#pragma once

#include <cstdint>

namespace kbusiness::device {

// AI store state of a device.
struct AIStoreDevInfo {
};

}  // namespace kbusiness::device
