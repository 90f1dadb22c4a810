#pragma once

#include <cstdint>

// Result codes of the pipe manager and its pipes. Positive codes are
// statuses, negative codes failures.
namespace knet::npm::error {

// A pipe's connection result is to be delivered to the caller.
constexpr int32_t kDeliver = 600301;

// General failure: already started, thread not created, no server record,
// append refused, a P2P type outside the five kinds.
constexpr int32_t kFailed = -600301;
// A pipe request whose device allows no connection kind (tryType <= 0).
constexpr int32_t kNoConnectionKind = -600302;
// The pipe was deleted.
constexpr int32_t kPipeDeleted = -600305;
// No pipe could be set up for a request, or a pipe failed at its start.
constexpr int32_t kNoPipe = -600306;
// A report that is not a pipe result, a kind without a protocol version;
// statistics: no device key or no punch record.
constexpr int32_t kBadReport = -600307;
// Relay not allowed, or the device's relay version is below "1.3".
constexpr int32_t kRelayRefused = -600308;
// A pipe request without arguments or device parameters; an empty pipe.
constexpr int32_t kMissingArgument = -600309;
// A STUN pipe asked to connect before the NAT type is known.
constexpr int32_t kNatTypeUnknown = -600310;

}  // namespace knet::npm::error
