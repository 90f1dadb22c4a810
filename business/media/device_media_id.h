#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::media {

// One played item: a device channel shown in one video cell. The key of
// every play request between the pages, the window controller and the
// business players.
struct DeviceMediaID {
    std::string deviceID;
    int32_t channelID = -1;     // -1 not set
    int64_t renderHandle = 0;   // the cell's render handle; 0 not set
    int64_t windowHandle = 0;   // the cell's native window (an X11 window id)
    bool isLocal = false;       // added on the local network, not through the cloud

    bool operator==(const DeviceMediaID& o) const {
        return deviceID == o.deviceID && channelID == o.channelID && renderHandle == o.renderHandle &&
               windowHandle == o.windowHandle && isLocal == o.isLocal;
    }
    bool operator!=(const DeviceMediaID& o) const { return !(*this == o); }
};

}  // namespace kbusiness::media
