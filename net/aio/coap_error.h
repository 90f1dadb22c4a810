#pragma once

#include <cstdint>

// Codes of the CoAP client beyond the shared list of aio_error.h.
namespace knet::aio::error::coap {

// init or send while a request of the client is in flight.
constexpr int32_t kInFlight = -600104;
// The socket could not be made, or the request could not be built (it does
// not fit the datagram size); the wait for the answer failed.
constexpr int32_t kSetupFailed = -600105;
// The request could not be sent (or not encrypted).
constexpr int32_t kSendFailed = -600109;
// send without a successful init since the last request.
constexpr int32_t kNotReady = -600114;
// The answer came with a 4.xx or 5.xx code (or any code outside 2.xx): the
// device refused or failed the request.
constexpr int32_t kErrorResponse = -600152;

}  // namespace knet::aio::error::coap
