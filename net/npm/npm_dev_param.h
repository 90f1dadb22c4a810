#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace knet::npm {

// One channel for which pre-relay pipes are built ahead of requests.
struct PreRelayChannel {
    uint8_t flag = 0;  // carried for the session layer; the pipe manager does not read it
    uint8_t privacyAuth = 0;
    int32_t streamType = 0;
    int32_t resolution = 0;
    int32_t channel = 0;
};

// The device as each pipe copies it into its connection.
struct NPMDeviceRecord {
    uint8_t supportPunchCooperation = 0;
    uint8_t hasRequestTimes = 0;
    uint8_t supportUndifferentiatedRole = 0;
    uint8_t sendPunchPacketNum = 0;
    int32_t devicePort = 0;
    uint8_t flag = 0;  // copied into the connection unchanged
    std::string devId;
    // The recorder or parent the device is reached through; "0" or empty
    // means none. The device key is parentId unless it is empty or "0".
    std::string parentId;
    std::string deviceType;
    std::string hwType;
    std::string hwVersion;
    std::string extraText;  // carried unread by the pipe manager and the pipes
    std::string deviceId;
    std::string requestTargetId;
    std::string stunVersion;         // compared with "1.1"
    std::string relayVersion;        // compared with "1.3"
    std::string localVersion;
    std::string relayServerVersion;  // compared with "1.0"
};

// What is known of a device and which connections may be tried.
struct NPMDevParam {
    uint8_t share = 0;  // shared device: shareFirst and shareSecond apply
    uint8_t alternateAccess = 0;
    uint8_t exclusive = 0;  // no reusable pipes, none built ahead
    uint8_t prebuild = 0;   // build pipes ahead on a device notification
    uint8_t option4 = 0;    // copied into the connection parameters
    uint8_t preRelay = 0;   // pre-relay pipes may be used and built
    uint8_t stunReusable = 1;
    uint8_t useBusinessCloud = 0;  // P2P device requests go through the business cloud
    uint8_t option8 = 0;           // copied into the connection parameters
    // P2P types that may be tried: 1 relay, 2 STUN, 4 local, 8 multicast,
    // 16 private; a pipe request needs it positive.
    int32_t tryType = 0;
    std::string shareFirst;
    std::string shareSecond;
    std::string userName;
    std::string password;
    std::string deviceIp;
    NPMDeviceRecord deviceRecord;
    std::vector<PreRelayChannel> preRelayChannels;
    // Read by the media sessions: the device's stream protocol version
    // (compared with "1.0" and "2.0"), its talk protocol version (from "2.0"
    // on the talk output changes kind), its SSL version, and whether the talk
    // goes to a recorder.
    std::string streamVersion;
    std::string talkVersion;
    std::string sslVersion;
    uint8_t recorderTalk = 0;
    // A camera that serves channels of its own (kind camera, channel count above 0).
    uint8_t cameraWithChannels = 0;
};

}  // namespace knet::npm
