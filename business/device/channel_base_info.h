#pragma once

#include <tuple>
#include <cstdint>
#include <string>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/device/json/stored_kinds.h"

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

    // Stored form (the ChannelBaseInfo cell of the device store): flags take
    // only true/false; the enumerations and the MAC number numbers only.
    static constexpr auto fields = json::fieldList(
        json::field("index", &ChannelBaseInfo::index),
        json::field("manufacturers", &ChannelBaseInfo::manufacturers),
        json::field("name", &ChannelBaseInfo::name),
        json::field("channelNameForUI", &ChannelBaseInfo::channelNameForUI),
        json::field("capability", &ChannelBaseInfo::capability),
        json::field<json::Number>("state", &ChannelBaseInfo::state),
        json::field("isActive", &ChannelBaseInfo::isActive),
        json::field("isShared", &ChannelBaseInfo::isShared),
        json::field("isSharing", &ChannelBaseInfo::isSharing),
        json::field("inSharePeriod", &ChannelBaseInfo::inSharePeriod),
        json::field("alarmOnAtHome", &ChannelBaseInfo::alarmOnAtHome),
        json::field("alarmOnOutDoor", &ChannelBaseInfo::alarmOnOutDoor),
        json::field("deviceAlarmAtHome", &ChannelBaseInfo::deviceAlarmAtHome),
        json::field("deviceAlarmOutDoor", &ChannelBaseInfo::deviceAlarmOutDoor),
        json::field("videoCoverAtHome", &ChannelBaseInfo::videoCoverAtHome),
        json::field("videoCoverOutDoor", &ChannelBaseInfo::videoCoverOutDoor),
        json::field("inGroup", &ChannelBaseInfo::inGroup),
        json::field("shareEnable", &ChannelBaseInfo::shareEnable),
        json::field<json::WholeNumber64>("mac", &ChannelBaseInfo::mac),
        json::field("channelType", &ChannelBaseInfo::channelType),
        json::field("devSubType", &ChannelBaseInfo::devSubType),
        json::field<json::Number>("addedType", &ChannelBaseInfo::addedType),
        json::field("channelQrcode", &ChannelBaseInfo::channelQrcode),
        json::field("devStatus", &ChannelBaseInfo::devStatus),
        json::field("deviceModel", &ChannelBaseInfo::deviceModel),
        json::field("ipAddress", &ChannelBaseInfo::ipAddress),
        json::field("httpPort", &ChannelBaseInfo::httpPort),
        json::field("macAddress", &ChannelBaseInfo::macAddress),
        json::field("hardwareVersion", &ChannelBaseInfo::hardwareVersion),
        json::field("voiceCallMode", &ChannelBaseInfo::voiceCallMode),
        json::field("supportSupplementLamp", &ChannelBaseInfo::supportSupplementLamp),
        json::field("supportSmartWhiteLamp", &ChannelBaseInfo::supportSmartWhiteLamp),
        json::field("hasPwd", &ChannelBaseInfo::hasPwd),
        json::field("supportActivate", &ChannelBaseInfo::supportActivate),
        json::field("supportPanoramaStitchCloseup", &ChannelBaseInfo::supportPanoramaStitchCloseup),
        json::field("mainChannel", &ChannelBaseInfo::mainChannel),
        json::field("subChannel", &ChannelBaseInfo::subChannel),
        json::field("netmask", &ChannelBaseInfo::netmask),
        json::field("gateway", &ChannelBaseInfo::gateway),
        json::field("connectPort", &ChannelBaseInfo::connectPort),
        json::field("vender", &ChannelBaseInfo::vender),
        json::field("uuid", &ChannelBaseInfo::uuid),
        json::field("ciphertext", &ChannelBaseInfo::ciphertext),
        json::field("wanType", &ChannelBaseInfo::wanType),
        json::field("notSupportModuleSpecProtocol", &ChannelBaseInfo::notSupportModuleSpecProtocol),
        json::field("deviceID", &ChannelBaseInfo::deviceID),
        json::field("isSupportActive", &ChannelBaseInfo::isSupportActive));
};

}  // namespace kbusiness::device
