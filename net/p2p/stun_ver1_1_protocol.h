#pragma once

#include "net/p2p/stun_ver1_protocol.h"

namespace knet::p2p {

// Device protocol version 3: snake_case signalling; the stream request is
// a multipart POST of unbounded length, sent before the first data.
class StunVer1_1Protocol : public StunVer1Protocol {
public:
    StunVer1_1Protocol();
    int32_t sendStreamRequest() override;
    int32_t sendStreamRequestAuth() override;
};

}  // namespace knet::p2p
