#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/p2p_protocol_var.h"
#include "net/p2p/p2p_stun_log_info.h"

namespace knet::p2p {

// The variables of one STUN attempt, shared by the protocol, its versions'
// stream layer and the UPnP mapping task (which reads the two ports while
// the protocol thread waits; hence they are atomic).
struct StunProtocolVar : P2PProtocolVar {
    int32_t peerReady = 0;
    std::string sid;  // the device's exchange id, sent back in the polls
    std::string localPriIp;
    std::atomic<int32_t> localPriPort{-1};
    std::string localPubIp;
    std::atomic<int32_t> localPubPort{-1};
    int32_t appNatType = 14;  // 14: not yet known
    std::string peerPriIp;
    int32_t peerPriPort = -1;
    std::string peerPubIp;
    int32_t peerPubPort = -1;
    int32_t devNatType = 14;
    // The attempt's UDP socket; closed with the record when still held.
    int32_t fd = -1;
    std::string punchedIp;
    int32_t punchedPort = -1;
    std::string punchedFpIp;
    int32_t punchedFpPort = -1;
    std::shared_ptr<P2PStunLogInfo> logInfo = std::make_shared<P2PStunLogInfo>();

    ~StunProtocolVar() override;
};

}  // namespace knet::p2p
