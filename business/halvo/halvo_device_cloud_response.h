#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace kbusiness::HalvoBusiness {

// The parsed reply of a business-cloud request about devices.
struct HalvoDeviceCloudResponse {
    // 0 for success; the reply's "error_code"; -600003 without a body;
    // -600004 for a body that is not JSON or has no usable "error_code".
    int32_t code = 0;
    // The reply's "result"; null when it has none.
    nlohmann::json result;
};

}  // namespace kbusiness::HalvoBusiness
