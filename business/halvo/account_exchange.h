#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service_gateway.h"

// What the account calls share: one platform request whose outcome is the
// reply check's code together with the parsed reply and the HTTP response
// (a login reads its headers). Internal to the account files.
namespace kbusiness::HalvoBusiness::account::detail {

struct Outcome {
    // The gateway's code (0 when a response came).
    int transportCode = 0;
    // The reply body as it came; null when there was none.
    std::shared_ptr<std::string> body;
    // The HTTP response; null when the reply was not an HTTP response.
    std::shared_ptr<knet::gateway::HTTPResponse> response;
};

using OutcomeHandler = std::function<void(Outcome& outcome)>;

std::shared_ptr<knet::gateway::ServiceGateway> gatewayOf(const Platform& platform);

// Sends `body` to `path`; `secretBody` keeps it out of the log; `loginKeyId`,
// when not empty, goes in the login-key header. `handler` runs once.
void exchange(const Platform& platform, const std::string& path, const std::string& body, bool secretBody,
              const std::string& loginKeyId, OutcomeHandler handler);

// The reply check of an outcome, leaving the parsed reply in `document`.
int checkReply(const Outcome& outcome, nlohmann::json& document);
// The reply check of a body the caller decrypted.
int checkDecrypted(const std::string& decrypted, nlohmann::json& document);

// A failure code of a business-cloud login step as its callback gives it:
// a positive code from the reply would read as one of the login's stages
// (3 as the login complete), so it goes as a reply not understood.
int cloudLoginFailure(int code);

// A response header's value by its name in any case; "" when absent.
std::string header(const knet::gateway::HTTPResponse& response, const std::string& name);

}  // namespace kbusiness::HalvoBusiness::account::detail
