#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/caller_request_form.h"
#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request to the consumer cloud's biz API through a BizCloudService. With
// an empty path the service builds "/<service>/<module>/<version>/<api>"
// from the words below; a new request's path is "/", so a caller that wants
// the built path empties it.
class BizCloudRequest : public HTTPRequest {
public:
    BizCloudRequest() = default;
    ~BizCloudRequest() override;

    // Version word: 1 "v1", 2 "v2", 3 "v3", anything else "v0".
    int32_t version = 1;
    // Service word: 0 "biz", 1 "ovcs", 2 "oplx", anything else "biz".
    int32_t serviceType = 0;
    std::string module;
    std::string api;
    // The caller acts as a trustee of the device's owner.
    bool trustee = false;
    // A share through which the caller reaches another account's resource.
    std::string shareId;

    // Kept by the service between preparations.
    CallerRequestForm callerForm;
};

}  // namespace knet::gateway
