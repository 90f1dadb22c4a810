#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/http_service.h"
#include "net/gateway/shopping_cloud_request.h"

namespace knet::gateway {

// The gateway service of the online shop's security API
// ("service.shoppingCloud"). A remote call (kind 1) gets the body
// {"method": rpcMethod, "params": {"token": <account token>, <the caller's
// members>}} (or the caller's object alone for a raw body) and
// "?timespan=<s*1000>&signature=<hex>" (the SHA-1 timespan signature under
// the shopping key of CloudSigningSettings); every request is sent as a
// JSON POST through the HTTPService part.
//
// Threads: the gateway worker only; no lock of its own.
class ShoppingCloudService : public HTTPService {
public:
    ShoppingCloudService(std::string baseUrl, int32_t port);
    ~ShoppingCloudService() override;

    // A ShoppingCloudRequest is prepared and sent; anything else is answered
    // with error::kWrongRequest at once, and a remote call whose body does
    // not hold a JSON object with error::kNotSendable.
    void handleRequest(QueuedRequest& entry) override;
    // AlterDomainMessage (the HTTPService part) and BasicCloudTokenMsg.
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;

    // Body, signed path, method and headers for the time `nowSeconds`. False
    // (nothing sent) when a remote call's body holds no JSON object between
    // its first "{" and last "}". A request prepared before starts again from
    // its caller's path and body.
    bool prepareRequest(ShoppingCloudRequest& request, int64_t nowSeconds);

    // Worker thread only.
    const std::string& token() const { return token_; }

private:
    // Worker thread only.
    std::string token_;
};

}  // namespace knet::gateway
