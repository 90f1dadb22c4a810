#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The base record of one channel of a recorder or multi-sensor camera.
struct ChannelBaseInfo {
    int32_t index = 0;  // channel number, counted from 0
    std::string manufacturers;  // maker of the camera on this channel
    std::string name;  // channel name as the recorder reports it
    std::string channelNameForUI;  // display name
    std::string capability;  // feature string of "0" and "1", position 1 first
    int32_t state = 0;  // connection state (1 and 2 are online)
    bool isActive = false;  // the channel is in use
    bool isShared = false;  // shared to this account
    bool isSharing = false;  // being shared by this account
    bool inSharePeriod = false;  // inside the sharing period
    bool alarmOnAtHome = false;  // alarm switch, at-home mode
    bool alarmOnOutDoor = false;  // alarm switch, away mode
    bool deviceAlarmAtHome = false;  // device alarm, at-home mode
    bool deviceAlarmOutDoor = false;  // device alarm, away mode
    bool videoCoverAtHome = false;  // video cover, at-home mode
    bool videoCoverOutDoor = false;  // video cover, away mode
    bool inGroup = false;  // member of a group
    bool shareEnable = false;  // sharing allowed
    double mac = 0.0;  // MAC address as a number
    int32_t channelType = 0;  // lens kind: 0 fisheye, 1 PTZ, 2 normal
    int32_t devSubType = 0;  // device type code of the camera
    int32_t addedType = 0;  // how the camera was added
    std::string channelQrcode;  // QR code text of the camera
    int32_t devStatus = 0;  // device status
    std::string deviceModel;  // model of the camera
    std::string ipAddress;  // camera address
    int32_t httpPort = 0;  // camera HTTP port
    std::string macAddress;  // MAC address as text
    std::string hardwareVersion;  // hardware version
    int32_t voiceCallMode = 0;  // talk mode
    bool supportSupplementLamp = false;  // supplement lamp present
    bool supportSmartWhiteLamp = false;  // smart white lamp present
    bool hasPwd = true;  // the camera has a password
    bool supportActivate = false;  // the camera can be activated from here
    bool supportPanoramaStitchCloseup = false;  // panorama stitching with a close-up channel
    int32_t mainChannel = 0;  // main channel of a stitched pair (1-based)
    int32_t subChannel = 0;  // close-up channel of a stitched pair (1-based)
    std::string netmask;  // network mask
    std::string gateway;  // gateway address
    std::string connectPort;  // connection port
    int32_t vender = 0;  // vendor code
    std::string uuid;  // camera identifier
    std::string ciphertext;  // activation ciphertext
    std::string wanType;  // WAN connection kind
    bool notSupportModuleSpecProtocol = false;  // the camera does not answer module-spec requests
    std::string deviceID;  // device id of the camera
    bool isSupportActive = false;  // activation supported
};

}  // namespace kbusiness::device
