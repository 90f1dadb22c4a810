#include "business/halvo/push_settings.h"

#include <mutex>

namespace kbusiness::message {

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by settingsMutex().
PushSettings& current() {
    static PushSettings settings = defaultPushSettings();
    return settings;
}

}  // namespace

PushSettings defaultPushSettings() {
    PushSettings s;
    s.serverUrl = "https://push.cloud.quorvex.example";
    s.accessKey = "00000000-0000-4000-8000-000000000000";
    s.signingKey = "00000000-0000-4000-8000-000000000001";
    s.packageName = "com.quorvex.halvo.desktop";
    return s;
}

PushSettings pushSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return current();
}

void setPushSettings(const PushSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    current() = settings;
}

}  // namespace kbusiness::message
