#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/p2p/p2p_reports.h"

namespace knet::p2p {

// The parameters of one connection. A pipe fills one; the context copies it
// whole into the record that the service and its protocol share, which only
// the context's thread reads and writes afterwards.
struct P2PParams {
    int64_t llConnectTimeout = 0;  // <= 0: the service's own default
    int32_t iP2PVerID = 2;         // device protocol version: selects the protocol class
    int32_t iServiceType = 0;      // 1 relay, 2 STUN, 3 local, 4 multicast, 5 private
    bool supportPunchCooperation = false;
    bool hasRequestTimes = false;
    bool supportUndifferentiatedRole = false;
    bool sendPunchPacketNum = false;
    int32_t requestTimes = 1;
    bool share = false;
    bool alternateAccess = false;
    bool preRelay = false;
    bool option4 = false;  // carried through unchanged
    bool useBusinessCloud = false;
    bool option8 = false;     // carried through unchanged
    bool deviceFlag = false;  // carried through unchanged
    int32_t iResolution = 0;  // 0 VGA, 2 third stream, other HD
    int32_t iStreamType = 0;  // 0 live, 1 playback, 2 talk, 3 download
    int32_t iMediaType = 0;
    int32_t iAudioMode = -1;
    bool bTypeExclude = false;
    int32_t iEventType = 0;
    int64_t llStartTime = -1;  // ms since 1970
    int64_t llEndTime = -1;
    int64_t llDevId = -1;
    std::vector<int32_t> vecChannels;
    std::string strClientId;
    std::string strFileId;
    std::string strScale;
    std::string strUserName;
    std::string strPassword;
    std::string strBoundary;
    std::string serviceTypeName;  // "vip" or "none"
    bool privacyAuth = false;
    int32_t iPeerPort = 0;
    std::string strPeerIp;
    std::string relayHttpServer;
    std::string relayHttpsServer;
    std::string relayMasterServer;
    std::string relayIp;
    std::string strMulticastIp;
    int32_t iMulticastPort = 0;
    std::string strLocalIp;
    std::string shareFirst;
    std::string shareSecond;  // the share token
    std::string requestTargetId;
    std::string deviceId;
    std::string parentId;  // "0" or empty: no recorder in front of the device
    std::string deviceType;
    std::string hwType;
    std::string hwVersion;
    std::function<void(const P2PResultBack&)> resultCallback;
    std::function<void(const P2PBrokenInfo&)> brokenCallback;
    std::function<void(const P2PAdditionalInfos&)> additionalInfosCallback;
    int64_t llRecvTimeout = 10000;
    int32_t natType = 14;  // not yet known

    // Path and query of the device's stream request. Values go in as they
    // are, without percent-coding: devices expect them so.
    std::string streamUrl() const;
    // The channels joined by ","; "0" when there are none or the first is negative.
    std::string channelList() const;
    // False when a value the stream request writes unencoded (client id,
    // file id, scale) holds a byte that would split or rewrite the request
    // line: a control byte, a space, '#', '?' or '&'.
    bool streamValuesSafe() const;
};

}  // namespace knet::p2p
