#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/find_pwd_cloud_request.h"
#include "net/gateway/http_service.h"

namespace knet::gateway {

// The gateway service of the password-recovery API
// ("service.findPwdCloud"): builds the remote-call body when the request has
// none, appends "/app/security?timespan=<ms>&signature=<hex>" (the SHA-1
// timespan signature under the find-password key of CloudSigningSettings)
// and sends a POST through the HTTPService part. No token.
//
// Threads: the gateway worker only; no lock of its own.
class FindPwdCloudService : public HTTPService {
public:
    static constexpr const char* kSecurityPath = "/app/security";

    FindPwdCloudService(std::string baseUrl, int32_t port);
    ~FindPwdCloudService() override;

    // A FindPwdCloudRequest is prepared and sent; anything else is answered
    // with error::kWrongRequest at once, and one whose parameters are not
    // JSON with error::kNotSendable.
    void handleRequest(QueuedRequest& entry) override;

    // The body, the signed path, method and headers, for the time
    // `timespanMs`. False (nothing changed) when the request needs a body and
    // its rpcParams is not JSON. A request prepared before starts again from
    // its caller's path and body.
    bool prepareRequest(FindPwdCloudRequest& request, int64_t timespanMs);
};

}  // namespace knet::gateway
