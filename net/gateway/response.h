#pragma once

namespace knet::gateway {

// The base of every response a completion handler receives; handlers cast it
// to the class their service gives (HTTPResponse for the HTTP services).
class Response {
public:
    virtual ~Response();
};

}  // namespace knet::gateway
