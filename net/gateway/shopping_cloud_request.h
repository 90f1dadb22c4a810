#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/caller_request_form.h"
#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request to the online shop's security API through a
// ShoppingCloudService.
class ShoppingCloudRequest : public HTTPRequest {
public:
    // `kind` of a remote call signed in the query, with the token in the body.
    static constexpr int32_t kKindRemoteCall = 1;

    ShoppingCloudRequest() = default;
    ~ShoppingCloudRequest() override;

    int32_t kind = 0;
    std::string rpcMethod;
    // The body already holds the whole parameter object: it is sent as that
    // object alone, without method and token.
    bool rawBody = false;

    // Kept by the service between preparations.
    CallerRequestForm callerForm;
};

}  // namespace knet::gateway
