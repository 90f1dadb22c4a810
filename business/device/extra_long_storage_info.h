#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::device {

// Extra-long storage state.
struct ExtraLongStorageInfo {
    bool supported = false;
    bool enabled = false;
    std::vector<int32_t> typeList;
    int32_t type = 0;
};

}  // namespace kbusiness::device
