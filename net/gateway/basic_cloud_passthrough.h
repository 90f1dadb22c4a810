#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_passthrough_protocol.h"

namespace knet::gateway {

class BasicCloudService;

// The consumer cloud's passthrough: a DeviceConfigRequest travels to the
// device inside a signed "/biz/v1/passthrough..." call of its
// BasicCloudService, and the device's own reply comes back out of the
// cloud's envelope ({"error_code": 0, "result": {"responseData": reply}}).
//
// Threads: send runs on the gateway worker of the owning service; see
// DevicePassthroughProtocol. Holds the service weakly: after the service is
// gone, send answers error::kPassthroughServiceGone.
class BasicCloudPassthrough : public DevicePassthroughProtocol {
public:
    explicit BasicCloudPassthrough(std::weak_ptr<BasicCloudService> service);
    ~BasicCloudPassthrough() override;

    int32_t send(uint32_t id, std::shared_ptr<Request> request, RequestDelegate delegate) override;

    // The cloud path of a passthrough kind; null for a kind outside 0 to 3.
    static const char* endpointOf(int32_t kind);
    // The cloud request that carries `request`: its kind's path, a body of
    // "deviceId", "requestData" (the device request as JSON; text that is
    // not JSON travels as a string), "timeoutMs" (only above 0, as a
    // string), "veriCode" (when set) and, for the shared kind, "shareList"
    // (when set and JSON), compact with the members in name order. Null for
    // a kind outside 0 to 3.
    static std::shared_ptr<BasicCloudRequest> buildCloudRequest(const DeviceConfigRequest& request);
    // The verdict on a cloud answer: the compact "result"."responseData" as
    // the body and error 0; for the shared kind without it, the
    // "error_code" of the first "shareIdCheckResult" entry with the body as
    // received; error::kReplyMemberMissing for any other shape.
    static BasicCloudReply readReply(int32_t kind, Error received, std::shared_ptr<std::string> body);

private:
    const std::weak_ptr<BasicCloudService> service_;
};

}  // namespace knet::gateway
