#include "net/p2p/stun_ver1_1_protocol.h"

namespace knet::p2p {

StunVer1_1Protocol::StunVer1_1Protocol() : StunVer1Protocol("1.1", StunDialect::snake()) {}

int32_t StunVer1_1Protocol::sendStreamRequest() { return sendStream("POST", true, false); }

int32_t StunVer1_1Protocol::sendStreamRequestAuth() { return sendStream("POST", true, true); }

}  // namespace knet::p2p
