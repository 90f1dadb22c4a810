#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/render/display/display_records.h"

namespace kbusiness::media {

// One play window of a remembered configuration, or one entry of a request
// or result list. The defaults are those of an empty window.
struct WindowConfigEntry {
    // Only meaningful in the added and removed lists, where it names the window.
    int32_t WindowIndex = 64;
    // The window is occupied exactly when this is not empty.
    std::string DeviceID;
    int32_t ChannelID = -1;
    std::string GroupID;
    bool IsLocal = false;
    // The preview stream type of the window.
    int32_t Quality = -1;
    // In a request: apply this entry's Quality to a window already showing the device.
    int32_t QualityGiven = 0;
    int32_t DisplayMode = -1;
    int32_t VoiceEnable = -1;
    // 1 for a window of the VIP view, 0 for one of the plain preview, -1 unknown.
    // Clearing a window keeps it.
    int32_t IsVIP = -1;
    // The render's display parameters of the window, or none. Every copy of
    // an entry owns its own copy of them, so a change through one window never
    // shows in another or in a saved request.
    std::shared_ptr<kmedia::render::DisplayParam> displayParam;

    WindowConfigEntry() = default;
    WindowConfigEntry(const WindowConfigEntry& other);
    WindowConfigEntry& operator=(const WindowConfigEntry& other);
    WindowConfigEntry(WindowConfigEntry&&) noexcept = default;
    WindowConfigEntry& operator=(WindowConfigEntry&&) noexcept = default;

    bool isOccupied() const { return !DeviceID.empty(); }
    // Two entries show the same thing when device and channel are equal.
    bool showsSameAs(const WindowConfigEntry& other) const {
        return DeviceID == other.DeviceID && ChannelID == other.ChannelID;
    }
    // Empties the window; its IsVIP marking stays.
    void clear();
};

}  // namespace kbusiness::media
