#pragma once

#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request for the business cloud's API ("service.smbCloud"), which sends
// it as a POST with the login cookie. Its host and port stay empty, so the
// service's own base URL and port apply.
class SMBCloudRequest : public HTTPRequest {
public:
    SMBCloudRequest() = default;
    ~SMBCloudRequest() override;
};

}  // namespace knet::gateway
