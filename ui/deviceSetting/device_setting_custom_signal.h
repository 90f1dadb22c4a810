#pragma once

#include <QObject>

#include <functional>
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

Q_SIGNALS:
    // A device request of a settings page that failed (ret non-zero), with
    // the request itself so that the receiver can run it again. Emitted on
    // pool threads; a queued connection needs "std::function<int()>"
    // registered as a meta type, which the receiving dialog does.
    void signalHandleRequestResult(int ret, std::function<int()> reqFunc);

private:
    DeviceSettingCustomSignal() = default;

    std::shared_ptr<DeviceSettingDelegate> provider;
};
