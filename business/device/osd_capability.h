#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// What a device's or channel's on-screen display offers: which extra items
// it can show, how many text labels it has and how long each may be, and
// the display modes, font sizes and colours it accepts, as the device words
// them ("ntb", "32*32", "white", ...).
struct OSDCapability {
    bool positionLock = false;
    bool dateSupport = false;
    bool weekSupport = false;
    bool linkChnToDevSupport = false;
    bool zoomSupport = false;
    bool azimuthSupport = false;
    bool presetSupport = false;
    int32_t labelInfoNum = 0;
    bool getFontPixelSupport = false;
    std::vector<std::string> displayMode;
    std::vector<std::string> labelInfoMaxLength;  // one decimal text per label, label 1 first
    std::vector<std::string> fontSize;
    std::vector<std::string> fontColor;
    std::vector<std::string> zoomDisplayRange;
    std::vector<std::string> azimuthDisplayRange;
    std::vector<std::string> presetDisplayRange;
};

}  // namespace kbusiness::device
