#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "net/gateway/response.h"

namespace knet::gateway {

// The response of the HTTP-based services. The reply body travels beside it
// to the handler, not inside it.
class HTTPResponse : public Response {
public:
    HTTPResponse(int64_t statusCode, std::unordered_map<std::string, std::string> replyHeaders);

    // The field's value, "" when absent. Names are compared exactly.
    std::string getHeader(const std::string& name) const;

    int64_t status = 0;
    std::unordered_map<std::string, std::string> headers;
    // SHA-256 of the server certificate the connection's handshake saw (64
    // lower-case hex digits); empty over plain TCP. The login to a server
    // trusted on first use pins it.
    std::string peerFingerprint;
};

}  // namespace knet::gateway
