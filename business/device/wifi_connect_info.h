#pragma once

#include <cstdint>

namespace kbusiness::device {

// Wi-Fi connection state.
struct WifiConnectInfo {
};

}  // namespace kbusiness::device
