#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The camera-activation settings of a recorder.
struct IpcActivationInfo {
    int32_t mode = 0;
    std::string ciphertext;
};

}  // namespace kbusiness::device
