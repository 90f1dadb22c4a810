#pragma once

class VideoDisplayDelegate;

// The settings provider: where the settings code meets the rest of the
// client. Only the video display answers exist so far.
class DeviceSettingDelegate {
public:
    virtual ~DeviceSettingDelegate() = default;

    // The provider's video display delegate; the provider keeps ownership.
    virtual VideoDisplayDelegate* getVideoDisplayDelegate() = 0;
};
