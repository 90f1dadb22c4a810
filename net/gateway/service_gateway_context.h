#pragma once

#include <memory>
#include <string>

#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/service_gateway.h"
#include "util/container/message.h"

namespace kbusiness::gateway {

// Owns the consumer-cloud gateway: the camera application's API, device
// requests reaching devices through the consumer cloud's passthrough and
// device cache, the biz, shop, alarm-message, message and password-recovery
// services, and a plain HTTP service whose requests name their own host.
// The process-wide one is built on first use and shut down at exit.
//
// Threads: as SMBServiceGateWayContext.
class ServiceGatewayContext {
public:
    static constexpr const char* kCloudService = "service.cloud";
    static constexpr const char* kDeviceService = "service.device";
    static constexpr const char* kBizCloudService = "service.bizCloud";
    static constexpr const char* kShoppingCloudService = "service.shoppingCloud";
    static constexpr const char* kMsgAlarmCloudService = "service.msgAlarmCloud";
    static constexpr const char* kMessageCloudService = "service.messageCloud";
    static constexpr const char* kHttpService = "service.http";
    static constexpr const char* kFindPwdCloudService = "service.findPwdCloud";

    static ServiceGatewayContext& instance();

    explicit ServiceGatewayContext(const GatewayEndpoints& endpoints);
    ~ServiceGatewayContext();
    ServiceGatewayContext(const ServiceGatewayContext&) = delete;
    ServiceGatewayContext& operator=(const ServiceGatewayContext&) = delete;

    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const { return gateway_; }

    // The biz token, for "service.bizCloud".
    void setBizToken(const std::string& token);
    // One token message, to every service but "service.device".
    void setCloudToken(const std::string& token);
    // The message to "service.cloud", then to "service.bizCloud".
    void postCloudConfig(std::shared_ptr<kutil::container::Message> message);
    // A new base URL and port for the named service, split from `url`
    // ("https://host:port/..."; without a port the scheme's own). A URL
    // that does not split posts nothing.
    void setServiceUrl(const std::string& serviceName, const std::string& url);
    void shutdown();

private:
    void initialize();

    const GatewayEndpoints endpoints_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace kbusiness::gateway
