#pragma once

#include <cstdint>

namespace kbusiness::device {

// Plug-ins offered by the application market.
struct MarketPluginVectorInfo {
};

}  // namespace kbusiness::device
