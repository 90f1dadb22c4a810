#include "net/gateway/smb_service_gate_way_context.h"

#include <utility>

#include "net/aio/tcp_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"

namespace kbusiness::gateway {

SMBServiceGateWayContext& SMBServiceGateWayContext::instance() {
    static SMBServiceGateWayContext context(gatewayEndpoints());
    return context;
}

SMBServiceGateWayContext::SMBServiceGateWayContext(const GatewayEndpoints& endpoints)
    : endpoints_(endpoints) {
    initialize();
}

SMBServiceGateWayContext::~SMBServiceGateWayContext() {
    if (!gateway_) return;
    shutdown();
    gateway_.reset();
}

void SMBServiceGateWayContext::initialize() {
    // The transport singletons are made first so that they are destroyed
    // after a process-wide context, whose services still close their
    // connections on the way out.
    knet::aio::TCPManager::instance();
    gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
    gateway_->start();
    auto cameraAppCloud =
        knet::gateway::BasicCloudService::create(endpoints_.cameraAppCloudUrl, endpoints_.port);
    auto device = knet::gateway::DeviceConfigService::create();
    auto smbCloud =
        knet::gateway::SMBCloudService::create(endpoints_.businessCloudUrl, endpoints_.port);
    auto businessAppCloud =
        knet::gateway::BasicCloudService::create(endpoints_.businessAppCloudUrl, endpoints_.port);
    // The device service holds the passthrough weakly; the cloud service owns it.
    device->setPassthrough(smbCloud->getPassthrough());
    gateway_->registerService(kCloudService, std::move(cameraAppCloud));
    gateway_->registerService(kDeviceService, std::move(device));
    gateway_->registerService(kSMBCloudService, std::move(smbCloud));
    gateway_->registerService(kSMBBasicCloudService, std::move(businessAppCloud));
}

void SMBServiceGateWayContext::setCloudToken(const std::string& token) {
    gateway_->postServiceConfig(kSMBCloudService,
                                std::make_shared<knet::gateway::SMBCloudTokenMsg>(token));
}

void SMBServiceGateWayContext::postDomain(std::string domain, int port, std::string certName) {
    auto message = std::make_shared<knet::gateway::AlterDomainMessage>();
    message->domain = std::move(domain);
    message->port = port;
    message->sslCN = std::move(certName);
    gateway_->postServiceConfig(kSMBCloudService, std::move(message));
}

void SMBServiceGateWayContext::setPlatformDomain(const std::string& host, int port) {
    postDomain("https://" + host, port, endpoints_.platformCertName);
}

void SMBServiceGateWayContext::setVpnDomain(const std::string& host, int port) {
    postDomain("https://" + host, port, endpoints_.vpnCertName);
}

void SMBServiceGateWayContext::resetDomain() {
    postDomain(endpoints_.businessCloudUrl, endpoints_.port, std::string());
}

void SMBServiceGateWayContext::shutdown() {
    gateway_->unregisterService(knet::gateway::ServiceGateway::kAllServices);
    gateway_->stop();
}

}  // namespace kbusiness::gateway
