#pragma once

#include "net/p2p/stun_ver2_protocol.h"

namespace knet::p2p {

// Device protocol version 4: the signalling of 1.1; its stream exchange is
// 1.1's multipart POST over the won link.
class StunVer2_0Protocol : public StunVer2Protocol {
public:
    StunVer2_0Protocol();
    int32_t sendStreamRequest() override;
    int32_t sendStreamRequestAuth() override;
};

}  // namespace knet::p2p
