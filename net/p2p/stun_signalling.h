#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/p2p/p2p_params.h"
#include "net/p2p/p2p_server_info.h"
#include "net/p2p/stun_protocol_var.h"
#include "util/error_holder.h"

namespace knet::p2p {

// The member names of one dialect of the device signalling: version 1.0
// speaks camelCase, versions 1.1 and 2.0 snake_case. One set of builders
// and readers serves both.
struct StunDialect {
    const char* requestP2P;
    const char* isP2pReady;
    const char* isPunchReady;
    const char* appImpVersion;
    const char* stunUrl;
    const char* pubIpOut;
    const char* pubPort;
    const char* priIpOut;
    const char* priPort;
    const char* natType;
    const char* shareInfo;
    const char* punchPacketNum;
    const char* isReady;
    const char* devImpVersion;
    const char* pubIpIn;
    const char* priIpIn;
    // Whether the punch-cooperation members and the packet-count switch apply.
    bool snakeCase;

    static const StunDialect& camel();
    static const StunDialect& snake();
};

namespace stun_signalling {

// The implementation version of the signalling this client speaks.
constexpr int32_t kImpVersion = 4;
// The device's "sid" travels as the punch payload; longer ones are refused.
constexpr size_t kMaxSidBytes = 256;

// The reply check of the P2P protocols (knet::p2p::checkReplyErrorCode):
// not JSON, or no "error_code" that is a whole 32-bit number: -600205; a
// negative code: that code; zero: success. A positive code would read as a
// step status, so it is refused as -600205.
int32_t checkReplyErrorCode(const nlohmann::json& reply);

// The bodies: compact JSON, members in ascending order, ASCII only. Each
// returns 0 and fills `body`, or a negative code and leaves it empty.
int32_t buildRequestP2P(const StunDialect& d, const P2PParams* params, const P2PServerInfo* server,
                        StunProtocolVar& var, std::string* body);
int32_t buildIsP2pReady(const StunDialect& d, const StunProtocolVar& var, std::string* body);
int32_t buildIsPunchReady(const StunDialect& d, const P2PParams* params, StunProtocolVar& var,
                          std::string* body);

// The readers of the device's replies. They never throw; a member of the
// wrong type counts as missing and ends the reading there.
int32_t parseRequestP2PReply(const StunDialect& d, const std::string& reply, StunProtocolVar& var);
int32_t parseIsPunchReadyReply(const StunDialect& d, const P2PParams* params, const std::string& reply,
                               StunProtocolVar& var);

}  // namespace stun_signalling

// The snake_case signalling of versions 1.1 and 2.0 for callers that hold
// the records shared, as the protocols do: the builders and readers above
// in that dialect. A missing body or STUN variable record gives -600210;
// missing parameters or server are taken as above.
kutil::ErrorHolder buildRequestP2P(const std::shared_ptr<P2PParams>& params,
                                   const std::shared_ptr<P2PServerInfo>& server,
                                   const std::shared_ptr<P2PProtocolVar>& var,
                                   const std::shared_ptr<std::string>& body);
kutil::ErrorHolder buildIsP2pReady(const std::shared_ptr<P2PProtocolVar>& var,
                                   const std::shared_ptr<std::string>& body);
kutil::ErrorHolder buildIsPunchReady(const std::shared_ptr<P2PParams>& params,
                                     const std::shared_ptr<P2PProtocolVar>& var,
                                     const std::shared_ptr<std::string>& body);
kutil::ErrorHolder parseRequestP2PReply(const std::string& reply, const std::shared_ptr<P2PProtocolVar>& var);
kutil::ErrorHolder parseIsPunchReadyReply(const std::shared_ptr<P2PParams>& params, const std::string& reply,
                                          const std::shared_ptr<P2PProtocolVar>& var);

}  // namespace knet::p2p
