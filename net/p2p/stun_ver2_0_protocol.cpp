#include "net/p2p/stun_ver2_0_protocol.h"

namespace knet::p2p {

StunVer2_0Protocol::StunVer2_0Protocol() : StunVer2Protocol("2.0", StunDialect::snake()) {}

int32_t StunVer2_0Protocol::sendStreamRequest() { return sendStream("POST", true, false); }

int32_t StunVer2_0Protocol::sendStreamRequestAuth() { return sendStream("POST", true, true); }

}  // namespace knet::p2p
