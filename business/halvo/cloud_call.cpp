#include "business/halvo/cloud_call.h"

#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness {

unsigned CloudCall::send() const {
    return send(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway());
}

unsigned CloudCall::send(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) const {
    return sendPlatformRequest(
        gateway, path, body,
        [call = *this](uint32_t id, knet::gateway::Error error,
                       std::shared_ptr<knet::gateway::Response>,
                       std::shared_ptr<std::string> replyBody) {
            nlohmann::json document;
            const int code = parseCloudErrorCode(call.logTag, error.code, replyBody, document);
            if (code != 0) {
                if (call.onError) call.onError(id, code);
            } else if (call.onSuccessDocument) {
                call.onSuccessDocument(id, document);
            } else if (call.onSuccess) {
                // A body exists whenever the check gave 0.
                call.onSuccess(id, *replyBody);
            }
        });
}

}  // namespace kbusiness::HalvoBusiness
