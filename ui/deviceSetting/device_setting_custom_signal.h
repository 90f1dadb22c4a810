#pragma once

#include <QObject>

#include <memory>

#include "ui/deviceSetting/device_setting_delegate.h"

// The process-wide settings hub: a facade over the installed settings
// provider, with fallbacks while none is installed. GUI thread only.
class DeviceSettingCustomSignal : public QObject {
    Q_OBJECT
public:
    static DeviceSettingCustomSignal* instance();

    // Replaces the provider; the previous reference is released.
    void setDelegate(const std::shared_ptr<DeviceSettingDelegate>& provider);

    // The provider's video display delegate; null without a provider.
    VideoDisplayDelegate* getVideoDisplayDelegate();
    // The provider's loading animation; empty without a provider.
    QString getLoadingGifPath();

private:
    DeviceSettingCustomSignal() = default;

    std::shared_ptr<DeviceSettingDelegate> provider;
};
