#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/caller_request_form.h"
#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request to the consumer cloud's web API through a BasicCloudService,
// which adds the account token, the client description and the signature
// and sends it as a JSON POST. Callers set path and body (always a body,
// possibly empty).
class BasicCloudRequest : public HTTPRequest {
public:
    BasicCloudRequest() = default;
    ~BasicCloudRequest() override;

    // Non-zero: the token travels only in "X-ExtraInfo", not as "?token=".
    int32_t skipTokenQuery = 0;
    // A share through which the caller reaches another account's resource.
    std::string shareId;

    // Kept by the service between preparations.
    CallerRequestForm callerForm;
};

}  // namespace knet::gateway
