#pragma once

#include <cstdint>

// Error codes of the service gateway and of the services that run on it.
// They travel to completion handlers inside a knet::gateway::Error
// (net/utils/error.h). The list lives beside that record, below the gateway,
// so that code which reports the same faults without sending through a
// gateway (the device model's reply reader) uses the same numbers.
namespace knet::gateway::error {

// No service is registered under the request's service name; also given to
// requests that are still queued when their gateway stops.
constexpr int32_t kServiceNotRegistered = -600000;
// Wrong request class for the service; road or protocol not available.
constexpr int32_t kWrongRequest = -600001;
// The request has no key, or cannot be sent.
constexpr int32_t kNotSendable = -600002;
// A cloud reply without a body.
constexpr int32_t kNoReplyBody = -600003;
// The reply is not JSON, or has no "error_code".
constexpr int32_t kReplyNotJson = -600004;
// The reply lacks the member that carries its content.
constexpr int32_t kReplyMemberMissing = -600005;
// The cloud service behind a passthrough no longer exists.
constexpr int32_t kPassthroughServiceGone = -600007;
// No context for the device.
constexpr int32_t kNoDeviceContext = -600008;

}  // namespace knet::gateway::error
