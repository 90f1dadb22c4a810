#pragma once

#include <cstdint>

// Result codes that the device request channel adds to those of the gateway
// and its services (net/utils/gateway_error_codes.h).
namespace kbusiness::device::error {

// The request was cancelled before its reply arrived (or before it was
// sent); the first code of every synchronous send.
constexpr int32_t kCancelled = 1;
// The device accepted no login the client can use: the account is outside
// the group "root", the login reply cannot be read or carries a token that
// cannot go into a request path, or the password form the device offers
// needs a public key that it did not send or that cannot be used.
constexpr int32_t kLoginFailed = -601213;
// A request function was given no device record (DeviceInfo); nothing is
// sent.
constexpr int32_t kDeviceMissing = -601225;
// A request function was given no request channel, or one without a
// parameter record; nothing is sent.
constexpr int32_t kChannelMissing = -601226;
// A basic-information reply without a MAC address; nothing is stored.
constexpr int32_t kMacMissing = -601227;
// The MAC consistency check failed: a direct reply names another MAC than
// the one the device is known by; nothing is stored.
constexpr int32_t kMacMismatch = -601229;
// A whole-capability request that the module capabilities leave with
// nothing to ask; nothing is sent.
constexpr int32_t kNothingToAsk = -601230;
// The device's module capabilities do not offer the capability asked
// for; nothing is sent.
constexpr int32_t kNotOffered = -601231;

}  // namespace kbusiness::device::error
