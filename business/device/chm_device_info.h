#pragma once

#include <cstdint>

namespace kbusiness::device {

// One device attached to a recorder, as its channel manager lists it.
struct ChmDeviceInfo {
};

}  // namespace kbusiness::device
