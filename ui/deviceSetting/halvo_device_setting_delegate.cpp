/*
 * Builds the video display delegate lazily and lends it as a raw pointer, which callers must not
 * delete.
 */
#include "ui/deviceSetting/halvo_device_setting_delegate.h"

VideoDisplayDelegate* HalvoDeviceSettingDelegate::getVideoDisplayDelegate() {
    if (!videoDisplayDelegate) videoDisplayDelegate = std::make_unique<HalvoSettingVideoDisplayDelegate>();
    return videoDisplayDelegate.get();
}

QString HalvoDeviceSettingDelegate::getLoadingGifPath() {
    return QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif");
}
