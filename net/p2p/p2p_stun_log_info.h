#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/p2p_log_info.h"

namespace knet::p2p {

// What one STUN attempt leaves for the punch statistics. Times are steady
// milliseconds; addresses are IPv4 in network byte order.
struct P2PStunLogInfo : P2PLogInfo {
    int32_t impVersion = 0;      // this client's signalling version, 4 once a request was built
    int32_t devImpVersion = 0;   // the device's, from its reply
    uint32_t stunServerAddr = 0; // the STUN host, when it is a dotted IPv4 text
    uint32_t punchedAddr = 0;    // source of the winning punch datagram
    int32_t punchedPort = 0;
    int32_t sendRounds = 0;
    // 1 own WAN address equals the device's, 2 UPnP mapping made,
    // 4 fixed-port socket used, 8 port prediction used.
    int32_t punchFlags = 0;
    int32_t punchResultKind = -1;
    int32_t appNatType = 14;
    int32_t devNatType = 14;
    int32_t punchRole = -1;
    int32_t requestTimes = 0;
    int32_t appPunchPacketNum = 0;
    int32_t devPunchPacketNum = 0;
    int64_t punchStartMs = 0;
    int64_t punchReadyMs = 0;
    int64_t resultKindMs = 0;
    int64_t stunStartMs = 0;
    int64_t wanAddrMs = 0;
    int64_t synRecvMs = 0;
    int64_t punchSuccessMs = 0;
    std::string logSid;

    static constexpr int32_t kFlagUpnpMapped = 2;
};

}  // namespace knet::p2p
