#pragma once

#include <cstdint>

namespace kbusiness::device {

// Video stream extras of a device or channel.
struct NewVideoCapability {
};

}  // namespace kbusiness::device
