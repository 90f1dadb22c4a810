#pragma once

#include <cstdint>

#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request for the business cloud's API ("service.smbCloud"), which sends
// it as a POST with the login cookie. Its host and port stay empty, so the
// service's own base URL and port apply. The platform may take long over a
// call (a device list, a login), so it waits longer than a plain request.
class SMBCloudRequest : public HTTPRequest {
public:
    static constexpr int64_t kTimeoutMs = 30000;

    SMBCloudRequest();
    ~SMBCloudRequest() override;
};

}  // namespace knet::gateway
