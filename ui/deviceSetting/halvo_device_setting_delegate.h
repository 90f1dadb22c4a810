#pragma once

#include <memory>

#include "ui/deviceSetting/device_setting_delegate.h"
#include "ui/deviceSetting/halvo_setting_video_display_delegate.h"

// The desktop client's settings provider. GUI thread only.
class HalvoDeviceSettingDelegate : public DeviceSettingDelegate {
public:
    // Made on the first call and kept until the provider goes.
    VideoDisplayDelegate* getVideoDisplayDelegate() override;
    // The application's loading animation.
    QString getLoadingGifPath() override;

private:
    std::unique_ptr<HalvoSettingVideoDisplayDelegate> videoDisplayDelegate;
};
