#pragma once

#include <memory>
#include <string>

#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::gateway {

// Owns the business gateway, which carries everything of the business
// product line: the consumer-cloud camera API ("service.cloud"), device
// requests ("service.smbDevice", reaching devices through the business
// cloud's passthrough), the business cloud or a management server
// ("service.smbCloud") and the consumer cloud's business API
// ("service.smbBasicCloud"). The process-wide one is built on first use and
// shut down at exit.
//
// Threads: every operation may be called on any thread; all but the
// construction only post messages to the gateway, whose worker applies them
// in the order they were posted.
class SMBServiceGateWayContext {
public:
    static constexpr const char* kCloudService = "service.cloud";
    static constexpr const char* kDeviceService = "service.smbDevice";
    static constexpr const char* kSMBCloudService = "service.smbCloud";
    static constexpr const char* kSMBBasicCloudService = "service.smbBasicCloud";

    // The process-wide context, built with gatewayEndpoints() on first use.
    static SMBServiceGateWayContext& instance();

    // A context of its own (the process uses instance(); tests point one at
    // their peers).
    explicit SMBServiceGateWayContext(const GatewayEndpoints& endpoints);
    // shutdown(), then the gateway is released.
    ~SMBServiceGateWayContext();
    SMBServiceGateWayContext(const SMBServiceGateWayContext&) = delete;
    SMBServiceGateWayContext& operator=(const SMBServiceGateWayContext&) = delete;

    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const { return gateway_; }

    // The login cookie of the business cloud, for "service.smbCloud".
    void setCloudToken(const std::string& token);
    // Points "service.smbCloud" at a management server the customer runs
    // ("https://" + host, port), verified under the platform's certificate name.
    void setPlatformDomain(const std::string& host, int port);
    // The same for the maker's SSL-VPN domain.
    void setVpnDomain(const std::string& host, int port);
    // Back to the business cloud's own base URL and port.
    void resetDomain();
    // Removes every service and stops the gateway.
    void shutdown();

private:
    void initialize();
    void postDomain(std::string domain, int port, std::string certName);

    const GatewayEndpoints endpoints_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace kbusiness::gateway
