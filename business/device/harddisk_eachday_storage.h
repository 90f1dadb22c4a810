#pragma once

#include <cstdint>
#include <array>

namespace kbusiness::device {

// Daily recording volumes of a recorder.
struct HarddiskEachdayStorage {
    std::array<float, 5> volumes{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace kbusiness::device
