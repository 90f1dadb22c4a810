#pragma once

#include <cstdint>

namespace kbusiness::device {

// Smart message push capability.
struct SmartMsgPushCapability {
};

}  // namespace kbusiness::device
