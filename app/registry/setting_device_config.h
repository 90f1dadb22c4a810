#pragma once

#include <QMetaType>
#include <string>

// The request to open the settings of a device: the device itself, or for
// a camera behind a recorder the recorder with the camera's channel on it.
struct SettingDeviceConfig {
    std::string deviceId;
    int channel = -1;        // -1: the whole device
    bool isChannel = false;  // deviceId is the camera's parent recorder
};

Q_DECLARE_METATYPE(SettingDeviceConfig)
