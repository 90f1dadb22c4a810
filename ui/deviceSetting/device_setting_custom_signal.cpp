/*
 * Forwards queries to the installed provider and answers null or an empty string without one.
 */
#include "ui/deviceSetting/device_setting_custom_signal.h"

DeviceSettingCustomSignal* DeviceSettingCustomSignal::instance() {
    // Created on first use and never deleted, so it stays valid during static destruction.
    static DeviceSettingCustomSignal* hub = new DeviceSettingCustomSignal;
    return hub;
}

void DeviceSettingCustomSignal::setDelegate(const std::shared_ptr<DeviceSettingDelegate>& newProvider) {
    provider = newProvider;
}

VideoDisplayDelegate* DeviceSettingCustomSignal::getVideoDisplayDelegate() {
    return provider ? provider->getVideoDisplayDelegate() : nullptr;
}

QString DeviceSettingCustomSignal::getLoadingGifPath() {
    return provider ? provider->getLoadingGifPath() : QString();
}
