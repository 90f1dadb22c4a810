#pragma once

#include <cstdint>
#include <memory>

#include "media/render/display/display_records.h"

namespace kmedia::render {

// Display settings made for a render handle before its video render exists;
// applied when the render is made.
struct PrepareInfo {
    int32_t scaleMode = 0;
    int32_t transformType = 0;
    double scaleRatio = 0.0;
    std::shared_ptr<DisplayParam> displayParam;
    std::shared_ptr<DisplayInfo> displayInfo;
    int32_t displayType = 0;  // back end tried first; 0 none
};

}  // namespace kmedia::render
