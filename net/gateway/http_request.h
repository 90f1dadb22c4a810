#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/gateway/request.h"

namespace knet::gateway {

// The request of every HTTP-based service. Service request classes derive
// from it, start from the default constructor and set what they need.
//
// Threads: as Request; every member is written before the send and only read
// afterwards.
class HTTPRequest : public Request {
public:
    HTTPRequest() = default;
    HTTPRequest(std::string host, int port);
    HTTPRequest(std::string host, int port, std::string extra);

    // Sets the fields every cloud request carries: "User-Agent" only when
    // absent, "Content-Type" and "Connection" always.
    void setDefaultHeaders();
    // Inserts the field or overwrites its value.
    void setHeader(const std::string& name, const std::string& value);
    // The field's value, "" when absent. Names are compared exactly.
    std::string getHeader(const std::string& name) const;

    // Base URL of the target with its scheme; empty means the service's own.
    std::string host;
    // Target port; below 1 means the service's own.
    int port = 0;
    int64_t timeoutMs = 10000;
    // Kept with the request; the HTTP service does not read it.
    std::string extra;
    std::string method = "GET";
    // Path with its query.
    std::string path = "/";
    // Empty sends no body.
    std::shared_ptr<std::string> body;
    std::unordered_map<std::string, std::string> headers;
};

}  // namespace knet::gateway
