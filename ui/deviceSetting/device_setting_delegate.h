#pragma once

#include <QString>

class VideoDisplayDelegate;

// The settings provider: where the settings code meets the rest of the
// client. Only the video display answers exist so far.
class DeviceSettingDelegate {
public:
    virtual ~DeviceSettingDelegate() = default;

    // The provider's video display delegate; the provider keeps ownership.
    virtual VideoDisplayDelegate* getVideoDisplayDelegate() = 0;
    // The animation of the loading overlays of the settings dialogs; empty:
    // the widget library's own spinner.
    virtual QString getLoadingGifPath() { return QString(); }
};
