#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// The flat record of one device's identity, addresses, credentials, sharing
// state, versions and a few network switches. DeviceInfo holds one behind a
// shared pointer. A plain value; copies are member-wise.
//
// Its JSON form (the local device cache, the cloud device lists) uses the
// member names as keys; `fields` describes it. A key that is absent or null
// leaves its member unchanged.
struct DeviceBaseInfo {
    int64_t id = 0;                 // numeric id (the MAC as a number)
    uint32_t state = 0;             // six tri-state status items, two bits each
    uint32_t port = 80;             // HTTP port
    uint32_t videoPort = 8080;      // media port
    int32_t type = 0;               // device kind: 0 camera, 1 recorder, 2 decoder, 5 solar, 15 speaker, 16 access control, -1 unknown
    int32_t subType = 0;            // device type code
    uint32_t isSharer = 0;          // non-zero when this user shares the device
    std::vector<int32_t> vShareChannels;
    bool sharedFromHalvo = false;   // shared to this user from the management system
    bool isSharing = false;
    bool inSharePeriod = false;
    bool shareEnable = false;
    std::string shareOwnerID;
    bool isTrustee = false;
    std::string alias;
    std::string devNameForNVD;      // name as shown on a recorder
    std::string address;
    std::string mac;
    std::string username;
    std::string password;
    std::string qrCode;
    bool notSupportModuleSpec = false;
    int32_t activateStatus = 0;     // a camera is activated when above 0
    std::string peopleVisitDetectionVersion;
    uint32_t features = 0;
    std::string firmwareVersion;
    std::string batteryDoorbellReFirmwareVersion;
    std::string hardwareVersion;
    std::string deviceModel;
    std::string factoryDeviceModel;
    std::string onvifAddr;
    uint32_t bindStatus = 0;
    uint32_t voiceCallMode = 0;
    int32_t addMode = 0;
    std::string firmwareID;
    std::string hardwareID;
    bool mobileAccess = false;
    uint32_t factory = 0;
    bool routerWlanBsEnabled = false;
    bool enableHATE = false;
    bool doubleWanPortEnabled = false;
    std::vector<int32_t> vSupportAIDetections;
    bool supportAIMall = false;
    uint32_t sysMode = 0;
    uint32_t wiredRelayStatus = 0;
    std::string wdsRelay2gCfgStatus;
    std::string wdsRelay5gCfgStatus;
    std::string wdsRelay5g1CfgStatus;
    std::string wdsRelay5g4CfgStatus;
    uint32_t wlanWds2gEnable = 0;
    uint32_t wlanWds5gEnable = 0;
    uint32_t wlanWds5g1Enable = 0;
    uint32_t wlanWds5g4Enable = 0;
    uint32_t coverRegNum = 0;
    std::string token;
    bool inLocal = false;
    bool supportAIPluginRemoteUpgrade = false;

    // Flags take only true/false; the 32-bit numbers any number or a flag;
    // the id and the enumerations (type, subType, addMode) numbers only;
    // texts any scalar.
    static constexpr auto fields = json::fieldList(
        json::field<json::Number>("id", &DeviceBaseInfo::id),
        json::field("state", &DeviceBaseInfo::state),
        json::field("port", &DeviceBaseInfo::port),
        json::field("videoPort", &DeviceBaseInfo::videoPort),
        json::field<json::Number>("type", &DeviceBaseInfo::type),
        json::field<json::Number>("subType", &DeviceBaseInfo::subType),
        json::field("isSharer", &DeviceBaseInfo::isSharer),
        json::field("vShareChannels", &DeviceBaseInfo::vShareChannels),
        json::field("sharedFromHalvo", &DeviceBaseInfo::sharedFromHalvo),
        json::field("isSharing", &DeviceBaseInfo::isSharing),
        json::field("inSharePeriod", &DeviceBaseInfo::inSharePeriod),
        json::field("shareEnable", &DeviceBaseInfo::shareEnable),
        json::field("shareOwnerID", &DeviceBaseInfo::shareOwnerID),
        json::field("isTrustee", &DeviceBaseInfo::isTrustee),
        json::field("alias", &DeviceBaseInfo::alias),
        json::field("devNameForNVD", &DeviceBaseInfo::devNameForNVD),
        json::field("address", &DeviceBaseInfo::address),
        json::field("mac", &DeviceBaseInfo::mac),
        json::field("username", &DeviceBaseInfo::username),
        json::field("password", &DeviceBaseInfo::password),
        json::field("qrCode", &DeviceBaseInfo::qrCode),
        json::field("notSupportModuleSpec", &DeviceBaseInfo::notSupportModuleSpec),
        json::field("activateStatus", &DeviceBaseInfo::activateStatus),
        json::field("peopleVisitDetectionVersion", &DeviceBaseInfo::peopleVisitDetectionVersion),
        json::field("features", &DeviceBaseInfo::features),
        json::field("firmwareVersion", &DeviceBaseInfo::firmwareVersion),
        json::field("batteryDoorbellReFirmwareVersion", &DeviceBaseInfo::batteryDoorbellReFirmwareVersion),
        json::field("hardwareVersion", &DeviceBaseInfo::hardwareVersion),
        json::field("deviceModel", &DeviceBaseInfo::deviceModel),
        json::field("factoryDeviceModel", &DeviceBaseInfo::factoryDeviceModel),
        json::field("onvifAddr", &DeviceBaseInfo::onvifAddr),
        json::field("bindStatus", &DeviceBaseInfo::bindStatus),
        json::field("voiceCallMode", &DeviceBaseInfo::voiceCallMode),
        json::field<json::Number>("addMode", &DeviceBaseInfo::addMode),
        json::field("firmwareID", &DeviceBaseInfo::firmwareID),
        json::field("hardwareID", &DeviceBaseInfo::hardwareID),
        json::field("mobileAccess", &DeviceBaseInfo::mobileAccess),
        json::field("factory", &DeviceBaseInfo::factory),
        json::field("routerWlanBsEnabled", &DeviceBaseInfo::routerWlanBsEnabled),
        json::field("enableHATE", &DeviceBaseInfo::enableHATE),
        json::field("doubleWanPortEnabled", &DeviceBaseInfo::doubleWanPortEnabled),
        json::field("vSupportAIDetections", &DeviceBaseInfo::vSupportAIDetections),
        json::field("supportAIMall", &DeviceBaseInfo::supportAIMall),
        json::field("sysMode", &DeviceBaseInfo::sysMode),
        json::field("wiredRelayStatus", &DeviceBaseInfo::wiredRelayStatus),
        json::field("wdsRelay2gCfgStatus", &DeviceBaseInfo::wdsRelay2gCfgStatus),
        json::field("wdsRelay5gCfgStatus", &DeviceBaseInfo::wdsRelay5gCfgStatus),
        json::field("wdsRelay5g1CfgStatus", &DeviceBaseInfo::wdsRelay5g1CfgStatus),
        json::field("wdsRelay5g4CfgStatus", &DeviceBaseInfo::wdsRelay5g4CfgStatus),
        json::field("wlanWds2gEnable", &DeviceBaseInfo::wlanWds2gEnable),
        json::field("wlanWds5gEnable", &DeviceBaseInfo::wlanWds5gEnable),
        json::field("wlanWds5g1Enable", &DeviceBaseInfo::wlanWds5g1Enable),
        json::field("wlanWds5g4Enable", &DeviceBaseInfo::wlanWds5g4Enable),
        json::field("coverRegNum", &DeviceBaseInfo::coverRegNum),
        json::field("token", &DeviceBaseInfo::token),
        json::field("inLocal", &DeviceBaseInfo::inLocal),
        json::field("supportAIPluginRemoteUpgrade", &DeviceBaseInfo::supportAIPluginRemoteUpgrade));
};

}  // namespace kbusiness::device
