#pragma once

#include <cstdint>

namespace kbusiness::device {

// The simple-mode settings of a recorder.
struct LumWSimpleMode {
    bool autoAdd = false;  // "auto_add"
    bool enable = false;  // "enable"
    bool notify = false;  // "notify"
};

}  // namespace kbusiness::device
