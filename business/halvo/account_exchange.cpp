#include "business/halvo/account_exchange.h"

#include <strings.h>

#include <utility>

#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::account::detail {

std::shared_ptr<knet::gateway::ServiceGateway> gatewayOf(const Platform& platform) {
    return platform.context ? platform.context->gateway() : nullptr;
}

void exchange(const Platform& platform, const std::string& path, const std::string& body, bool secretBody,
              const std::string& loginKeyId, OutcomeHandler handler) {
    PlatformRequestExtras extras;
    extras.secretBody = secretBody;
    if (!loginKeyId.empty()) extras.headers.emplace(kLoginKeyHeader, loginKeyId);
    sendPlatformRequest(
        gatewayOf(platform), path, body,
        [handler = std::move(handler)](uint32_t, knet::gateway::Error error,
                                       std::shared_ptr<knet::gateway::Response> response,
                                       std::shared_ptr<std::string> replyBody) {
            Outcome outcome;
            outcome.transportCode = error.code;
            outcome.body = std::move(replyBody);
            outcome.response = std::dynamic_pointer_cast<knet::gateway::HTTPResponse>(response);
            if (handler) handler(outcome);
        },
        extras);
}

int checkReply(const Outcome& outcome, nlohmann::json& document) {
    return parseCloudErrorCode(kLogTag, outcome.transportCode, outcome.body, document);
}

int checkDecrypted(const std::string& decrypted, nlohmann::json& document) {
    return parseCloudErrorCode(kLogTag, 0, std::make_shared<std::string>(decrypted), document);
}

int cloudLoginFailure(int code) { return code > 0 ? kCloudReplyIncomplete : code; }

std::string header(const knet::gateway::HTTPResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return value;
    }
    return std::string();
}

}  // namespace kbusiness::HalvoBusiness::account::detail
