#pragma once

#include <cstdint>
#include <array>

namespace kbusiness::device {

// Connection and update flags of a device.
struct ConnectUpdateInfo {
    std::array<bool, 9> flags{};
};

}  // namespace kbusiness::device
