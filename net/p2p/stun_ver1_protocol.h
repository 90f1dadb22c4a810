#pragma once

#include "net/p2p/stun_stream_protocol.h"

namespace knet::p2p {

// Base of the STUN versions 1.0 and 1.1.
class StunVer1Protocol : public StunStreamProtocol {
protected:
    using StunStreamProtocol::StunStreamProtocol;
};

}  // namespace knet::p2p
