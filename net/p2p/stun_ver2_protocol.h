#pragma once

#include "net/p2p/stun_stream_protocol.h"

namespace knet::p2p {

// Base of STUN version 2.0.
class StunVer2Protocol : public StunStreamProtocol {
protected:
    using StunStreamProtocol::StunStreamProtocol;
};

}  // namespace knet::p2p
