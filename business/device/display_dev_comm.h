#pragma once

#include <cstdint>
#include <memory>

#include "business/device/device_request.h"

namespace kbusiness::device {

// The display and ringtone settings of a device with a screen: read when
// the settings page opens, written when the user applies a change. The
// channel's own parameter record names the device. Stateless: callers run
// the members on a temporary object.
//
// Threads: members block in DeviceRequest::send on the settings page's
// worker thread, never on the GUI thread; they share no state.
class DisplayDevComm {
public:
    // Brightness and stretch mode, each the leading decimal integer of the
    // device's text (0 when a section, key or number is missing).
    // -601226 without a channel or its parameter record (nothing is sent);
    // the reply check's code; -600004 for a body that is not JSON or a
    // member of the wrong kind. Outputs are written only on 0.
    int getDisplayScreenParam(std::shared_ptr<DeviceRequest> request, int32_t& brightness,
                              int32_t& stretchMode) const;
    // Volume and selected tone, as above.
    int getRingtoneInfo(std::shared_ptr<DeviceRequest> request, int32_t& volume, int32_t& selected) const;
    // No range is checked: the values are sent as their decimal texts.
    // -601226 without a channel or its parameter record, else the reply
    // check's code.
    int setRingtoneVolume(std::shared_ptr<DeviceRequest> request, int32_t volume) const;
    int setDisplayScreenParam(std::shared_ptr<DeviceRequest> request, int32_t brightness,
                              int32_t stretchMode) const;
};

}  // namespace kbusiness::device
