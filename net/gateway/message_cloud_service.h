#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/http_service.h"
#include "net/gateway/message_cloud_request.h"

namespace knet::gateway {

// The gateway service of the consumer cloud's message API
// ("service.messageCloud"): puts the account token (or the share and the
// sharer's token) into the query and sends the request as a JSON POST
// through the HTTPService part.
//
// Threads: the gateway worker only; no lock of its own.
class MessageCloudService : public HTTPService {
public:
    MessageCloudService(std::string baseUrl, int32_t port);
    ~MessageCloudService() override;

    // A MessageCloudRequest is prepared and sent; anything else is answered
    // with error::kWrongRequest at once.
    void handleRequest(QueuedRequest& entry) override;
    // AlterDomainMessage (the HTTPService part) and BasicCloudTokenMsg.
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override;

    // Token query (also "token=" with an empty token), method and default
    // headers; a request prepared before starts again from its caller's path.
    void prepareRequest(MessageCloudRequest& request);

    // Worker thread only.
    const std::string& token() const { return token_; }

private:
    // Worker thread only.
    std::string token_;
};

}  // namespace knet::gateway
