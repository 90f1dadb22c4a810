#pragma once

#include <string>

#include "net/gateway/caller_request_form.h"
#include "net/gateway/http_request.h"

namespace knet::gateway {

// A remote call of the password-recovery API through a FindPwdCloudService.
// Without a body of its own the request carries
// {"method": rpcMethod, "params": rpcParams}.
class FindPwdCloudRequest : public HTTPRequest {
public:
    FindPwdCloudRequest() = default;
    ~FindPwdCloudRequest() override;

    std::string rpcMethod;
    // JSON text of the call's parameters.
    std::string rpcParams;

    // Kept by the service between preparations.
    CallerRequestForm callerForm;
};

}  // namespace knet::gateway
