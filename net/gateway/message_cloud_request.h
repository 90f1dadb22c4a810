#pragma once

#include <string>

#include "net/gateway/caller_request_form.h"
#include "net/gateway/http_request.h"

namespace knet::gateway {

// A request to the consumer cloud's message or alarm-message API through a
// MessageCloudService or MsgAlarmCloudService.
class MessageCloudRequest : public HTTPRequest {
public:
    MessageCloudRequest() = default;
    ~MessageCloudRequest() override;

    // A share through which the caller reaches another account's messages.
    std::string shareId;

    // Kept by the service between preparations.
    CallerRequestForm callerForm;
};

}  // namespace knet::gateway
