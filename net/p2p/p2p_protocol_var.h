#pragma once

#include <cstdint>
#include <string>

namespace knet::p2p {

// The variables of one protocol object; each protocol installs its own
// subclass in its constructor.
struct P2PProtocolVar {
    std::string version;            // "1.0", "1.1", "2.0", ...: part of the display name
    std::string clientDescription;  // category and application version, one blank between
    int32_t p2pFlag = 0;            // 1 STUN and relay, 0 otherwise: routing mode of device requests
    int32_t accessKind = 0;         // 0 default, 1 shared device, 2 alternate access

    virtual ~P2PProtocolVar() = default;
};

}  // namespace knet::p2p
