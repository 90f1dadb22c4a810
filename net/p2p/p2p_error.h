#pragma once

#include <cstdint>

// Result codes of the P2P layer. Positive codes are statuses of a step, not
// errors; negative codes are failures.
namespace knet::p2p::error {

// A reply was handled and dropped, or a service has finished and leaves the context.
constexpr int32_t kFinished = 600201;
// A phase finished: the service goes back to its kind's first state.
constexpr int32_t kPhaseDone = 600202;
// Still working: step again later.
constexpr int32_t kInProgress = 600203;
// The punch won on the fixed-port socket.
constexpr int32_t kPunchFixedPort = 600204;
// The punch won on the base socket.
constexpr int32_t kPunchBase = 600205;

// Unknown service type, or the context's own thread could not be made.
constexpr int32_t kUnknownServiceType = -600201;
// A reply was rejected for its HTTP status; the protocol keeps the status.
constexpr int32_t kHttpStatus = -600202;
// The service's connect time-out expired.
constexpr int32_t kTimeout = -600203;
// A reply or request body is missing, unparsable or lacks expected fields.
constexpr int32_t kBadBody = -600205;
// Incomplete settings (token, service name, peer address) or a refused set-up.
constexpr int32_t kBadArgument = -600206;
// The gateway completed a request without a response.
constexpr int32_t kNoResponse = -600208;
// Something needed is missing: client/server info, protocol, HTTP client.
constexpr int32_t kUnavailable = -600210;
// The local address of the STUN socket is unreadable (error, IPv6, port 0).
constexpr int32_t kLocalAddress = -600211;
// A device reply arrived where none was expected.
constexpr int32_t kStrayReply = -600212;
// The device refused the Digest answer (401 again after the authenticated
// retry, on the local and the STUN stream roads alike).
constexpr int32_t kDigestRefused = -600213;
// The service's time-out expired while asking for the device's address or
// waiting for it to be ready.
constexpr int32_t kPeerAddrTimeout = -600226;
// The service's time-out expired while waiting for the punch passthrough.
constexpr int32_t kPassthroughTimeout = -600227;
// The media service request could not be sent.
constexpr int32_t kRequestRefused = -600229;
// Outgoing data that should start an interleaved frame does not, or the
// frame is longer than a datagram of the multicast road may carry.
constexpr int32_t kBadFrame = -600231;

// Errors of the punch.
// A low- or high-TTL round could not set the TTL or send; a probe datagram
// could not be counted on a socket (the layer's general failure).
constexpr int32_t kPunchSend = -600201;
// A punch or probe socket reported an error; errorCode holds its code.
constexpr int32_t kPunchSocketError = -600202;
// A punch datagram could not be sent.
constexpr int32_t kPunchSendFailed = -600209;
// The device's WAN address is not known.
constexpr int32_t kNoPeerWan = -600218;
// The protocol's variables are not those of a STUN attempt.
constexpr int32_t kNotStunVar = -600219;
// No punch socket for a SYN, a high-TTL, a low-TTL send or an ACK.
constexpr int32_t kNoSynSocket = -600220;
constexpr int32_t kNoHighTtlSocket = -600221;
constexpr int32_t kNoLowTtlSocket = -600222;
constexpr int32_t kNoAckSocket = -600223;
// A datagram arrived on a socket that is neither punch socket.
constexpr int32_t kUnknownPunchSocket = -600224;
// The won socket could not be taken out of its client.
constexpr int32_t kDetachFailed = -600230;
// The won socket has neither punch socket's name.
constexpr int32_t kUnnamedPunchSocket = -600207;

// Errors of the TTL probe.
// The raw ICMP socket could not be opened, set up or used (the value of
// kUnknownServiceType: the layer's general failure).
constexpr int32_t kRawSocket = -600201;
// No callback, or a target that is not an IPv4 address text.
constexpr int32_t kTtlBadTarget = -600215;
// openQuickSocket without a target.
constexpr int32_t kTtlNoQuickTarget = -600216;
// The precise phase without a target.
constexpr int32_t kTtlNoPreciseTarget = -600217;

// Errors of the UPnP port mapper.
// The worker thread could not be made.
constexpr int32_t kUpnpNoThread = -600400;
// A port out of range, or the gateway refused both mapping requests.
constexpr int32_t kUpnpMappingFailed = -600401;
// A stale mapping could not be deleted (the attempt is retried).
constexpr int32_t kUpnpCleanupFailed = -600402;
// A mapping was asked for before the mapper was ready.
constexpr int32_t kUpnpNotReady = -600403;
// start while the mapper is not idle.
constexpr int32_t kUpnpBusy = -600404;
// An empty client id.
constexpr int32_t kUpnpNoClientId = -600405;
// The UPnP client could not be made.
constexpr int32_t kUpnpNoClient = -600406;

}  // namespace knet::p2p::error
