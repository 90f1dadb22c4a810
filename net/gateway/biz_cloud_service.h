#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/biz_cloud_request.h"
#include "net/gateway/http_service.h"

namespace knet::gateway {

struct BasicCloudClientInfoMsg;

// The gateway service of the consumer cloud's biz API ("service.bizCloud"):
// builds the path of a BizCloudRequest from its words when the caller left
// it empty, puts the account token or the biz token into the query by the
// API called, appends the client description and sends the request as a
// JSON POST through the HTTPService part. No signature.
//
// Threads: the gateway worker only; no lock of its own.
class BizCloudService : public HTTPService {
public:
    BizCloudService(std::string baseUrl, int32_t port);
    ~BizCloudService() override;

    // A BizCloudRequest is prepared and sent; anything else is answered with
    // error::kWrongRequest at once.
    void handleRequest(QueuedRequest& entry) override;
    // AlterDomainMessage (the HTTPService part), BasicCloudTokenMsg,
    // BizTokenMsg, BasicCloudClientInfoMsg.
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;

    // Path, token query, client query, method and default headers. A request
    // prepared before starts again from the path and body its caller gave it.
    void prepareRequest(BizCloudRequest& request);
    // "/" + service word + "/" + module + "/" + version word + "/" + api.
    static std::string buildPath(const BizCloudRequest& request);

    // Worker thread only.
    const std::string& token() const { return token_; }
    const std::string& bizToken() const { return bizToken_; }
    const std::string& clientInfoQuery() const { return clientInfoQuery_; }

private:
    void rebuildClientInfo(const BasicCloudClientInfoMsg& message);
    // The token pairs for the path, without "?"; empty for none.
    std::string tokenQuery(const BizCloudRequest& request) const;

    // Worker thread only.
    std::string token_;
    std::string bizToken_;
    std::string clientInfoQuery_;
};

}  // namespace knet::gateway
