#pragma once

#include <array>
#include <cstdint>

#include "business/media/window_config_entry.h"
#include "business/media/window_config_list.h"

namespace kbusiness::media {

// The remembered configuration of one window type ("Preview", "PreviewVIP"
// or "Playback"), and the request and result record of the placement
// operations of WindowConfigDelegate.
struct WindowConfigRecord {
    static constexpr int32_t kMaxWindows = 64;

    // The number of windows the placement rules may use; a value outside
    // 1..64 counts as 64.
    int32_t windowCount = kMaxWindows;
    int32_t ForeNum = 0;    // number of windows of the shown page
    int32_t ForeIndex = 0;  // first window of the shown page
    int32_t SelectedWindowIndex = 0;
    int32_t PageLayoutIndex = -1;
    int32_t TourRoundRate = 0;

    std::array<WindowConfigEntry, kMaxWindows> windows;

    // What a caller asks to place; the single-window operations use the first entry.
    WindowConfigList requestedWindows;
    // Copies of the windows an operation emptied or overwrote, as they were,
    // each with its WindowIndex.
    WindowConfigList removedWindows;
    // Copies of the windows an operation filled, as they are now, each with
    // its WindowIndex.
    WindowConfigList addedWindows;

    // windowCount as the placement rules use it.
    int32_t capacity() const { return windowCount >= 1 && windowCount <= kMaxWindows ? windowCount : kMaxWindows; }
    static bool isWindowIndex(int32_t index) { return index >= 0 && index < kMaxWindows; }
};

}  // namespace kbusiness::media
