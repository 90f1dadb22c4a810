#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::gateway {

// Where the two gateway contexts send their cloud services: the maker's
// cloud hosts (HTTPS base URLs) and the certificate names of the management
// platform's and the SSL-VPN domain. They are settings of the deployment;
// the defaults only have the right shape (hosts under a reserved domain that
// never resolves), so a build that was not given its deployment's values
// reaches nothing by accident. A context reads them once, when it is built.
struct GatewayEndpoints {
    // Consumer cloud, the camera application's API ("service.cloud" of both gateways).
    std::string cameraAppCloudUrl;
    // Business cloud ("service.smbCloud").
    std::string businessCloudUrl;
    // Consumer cloud, the business application's API ("service.smbBasicCloud").
    std::string businessAppCloudUrl;
    // Consumer cloud for business cameras ("service.bizCloud").
    std::string bizCloudUrl;
    // The online shop's security endpoint ("service.shoppingCloud").
    std::string shoppingCloudUrl;
    // Alarm messages ("service.msgAlarmCloud").
    std::string msgAlarmCloudUrl;
    // Messages ("service.messageCloud").
    std::string messageCloudUrl;
    // Password recovery of the service site ("service.findPwdCloud").
    std::string findPwdCloudUrl;
    // The business platform's web site: the enterprise chooser's
    // "官方平台" link, and the origin its enterprise logos are fetched from.
    // A full address (its own port, if any, inside it).
    std::string platformWebUrl;
    // The port of every cloud service.
    int32_t port = 443;
    // Certificate names verified for a management server the customer runs,
    // and for the maker's SSL-VPN domain.
    std::string platformCertName;
    std::string vpnCertName;
};

GatewayEndpoints defaultGatewayEndpoints();

// The process-wide settings; safe from any thread. Set them before the
// first use of a gateway context.
GatewayEndpoints gatewayEndpoints();
void setGatewayEndpoints(const GatewayEndpoints& endpoints);

}  // namespace kbusiness::gateway
