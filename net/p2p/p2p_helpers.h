#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "net/aio/client_callbacks.h"
#include "net/aio/http_client.h"
#include "net/p2p/p2p_client_info.h"
#include "net/p2p/p2p_params.h"
#include "util/error_holder.h"

namespace knet::p2p {

class P2PProtocol;

// A member of outside JSON read as a whole number within [minValue,
// maxValue]: an integer, or a floating-point number with no fraction. False
// (and *out untouched) for anything else, so no conversion ever leaves the
// range it is defined in.
bool readBoundedInteger(const nlohmann::json& value, int64_t minValue, int64_t maxValue, int64_t* out);

// The reply check of the P2P protocols: a value that did not parse
// (discarded), or one without a numeric "error_code", gives -600205; a
// non-zero "error_code" gives that code; zero gives success. A code written
// as floating point counts when it is a whole number that fits 32 bits.
kutil::ErrorHolder checkReplyErrorCode(const nlohmann::json& reply);

// "Host" 127.0.0.1, "Connection" keep-alive, "X-Client-Model" and
// "X-Client-UUID"; nothing when either record is missing.
void setDefaultP2PHeaders(const std::shared_ptr<P2PClientInfo>& clientInfo,
                          const std::shared_ptr<aio::HTTPClient>& client);

// Answers the challenge of the client's last response for "POST" on its
// last request path with the parameters' credentials, as the "Authorization"
// request header. -600210 without client or parameters; -600208 without a
// "WWW-Authenticate" value (or one that cannot be answered).
kutil::ErrorHolder applyDigestAuthorization(const std::shared_ptr<P2PParams>& params,
                                            const std::shared_ptr<aio::HTTPClient>& client);

// The bodies of an HTTP client's callbacks, shared by every protocol that
// streams over one: each posts a message to the protocol's queue, holding
// the protocol and the client only weakly.
void postErrorMessage(const std::weak_ptr<P2PProtocol>& protocol, const std::weak_ptr<void>& client,
                      int code);
void postResponseMessage(const std::weak_ptr<P2PProtocol>& protocol,
                         const std::weak_ptr<aio::HTTPClient>& client, const std::string* text);
// Transport callbacks of a protocol that finishes when its connection
// stands (plain TCP, a bound UDP socket): connected posts the finishing
// message, an error posts the code.
aio::ClientCallbacks connectionCallbacks(const std::weak_ptr<P2PProtocol>& protocol,
                                         const std::weak_ptr<void>& client);
// Error and response callbacks built from the two bodies above. The
// response callback fires once per response head (report-on-headers).
aio::HTTPClientCallbacks streamClientCallbacks(const std::weak_ptr<P2PProtocol>& protocol,
                                               const std::weak_ptr<aio::HTTPClient>& client);

}  // namespace knet::p2p
