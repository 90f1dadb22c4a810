#include "net/gateway/service_gateway_context.h"

#include <utility>

#include "net/aio/tcp_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_cloud_service.h"
#include "net/gateway/biz_token_msg.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/find_pwd_cloud_service.h"
#include "net/gateway/http_service.h"
#include "net/gateway/message_cloud_service.h"
#include "net/gateway/msg_alarm_cloud_service.h"
#include "net/gateway/shopping_cloud_service.h"
#include "net/utils/url.h"

namespace kbusiness::gateway {

ServiceGatewayContext& ServiceGatewayContext::instance() {
    static ServiceGatewayContext context(gatewayEndpoints());
    return context;
}

ServiceGatewayContext::ServiceGatewayContext(const GatewayEndpoints& endpoints)
    : endpoints_(endpoints) {
    initialize();
}

ServiceGatewayContext::~ServiceGatewayContext() {
    if (!gateway_) return;
    shutdown();
    gateway_.reset();
}

void ServiceGatewayContext::initialize() {
    // The transport singletons are made first so that they are destroyed
    // after a process-wide context, whose services still close their
    // connections on the way out.
    knet::aio::TCPManager::instance();
    using namespace knet::gateway;
    gateway_ = std::make_shared<ServiceGateway>();
    gateway_->start();
    const int32_t port = endpoints_.port;
    auto cloud = BasicCloudService::create(endpoints_.cameraAppCloudUrl, port);
    auto device = DeviceConfigService::create();
    auto biz = std::make_shared<BizCloudService>(endpoints_.bizCloudUrl, port);
    auto shopping = std::make_shared<ShoppingCloudService>(endpoints_.shoppingCloudUrl, port);
    auto msgAlarm = std::make_shared<MsgAlarmCloudService>(endpoints_.msgAlarmCloudUrl, port);
    auto message = std::make_shared<MessageCloudService>(endpoints_.messageCloudUrl, port);
    auto http = std::make_shared<HTTPService>();
    auto findPwd = std::make_shared<FindPwdCloudService>(endpoints_.findPwdCloudUrl, port);
    // Both protocols are held weakly; the cloud service owns them.
    device->setPassthrough(cloud->getPassthrough());
    device->setCloudCache(cloud->getDeviceCache());
    gateway_->registerService(kCloudService, std::move(cloud));
    gateway_->registerService(kDeviceService, std::move(device));
    gateway_->registerService(kBizCloudService, std::move(biz));
    gateway_->registerService(kShoppingCloudService, std::move(shopping));
    gateway_->registerService(kMsgAlarmCloudService, std::move(msgAlarm));
    gateway_->registerService(kMessageCloudService, std::move(message));
    gateway_->registerService(kHttpService, std::move(http));
    gateway_->registerService(kFindPwdCloudService, std::move(findPwd));
}

void ServiceGatewayContext::setBizToken(const std::string& token) {
    gateway_->postServiceConfig(kBizCloudService,
                                std::make_shared<knet::gateway::BizTokenMsg>(token));
}

void ServiceGatewayContext::setCloudToken(const std::string& token) {
    auto message = std::make_shared<knet::gateway::BasicCloudTokenMsg>(token);
    for (const char* name :
         {kCloudService, kBizCloudService, kMsgAlarmCloudService, kMessageCloudService,
          kShoppingCloudService, kHttpService, kFindPwdCloudService}) {
        gateway_->postServiceConfig(name, message);
    }
}

void ServiceGatewayContext::postCloudConfig(std::shared_ptr<kutil::container::Message> message) {
    gateway_->postServiceConfig(kCloudService, message);
    gateway_->postServiceConfig(kBizCloudService, std::move(message));
}

void ServiceGatewayContext::setServiceUrl(const std::string& serviceName, const std::string& url) {
    // A URL without a port keeps its scheme's, not port 0.
    int port = -1;
    (void)knet::utils::defaultPortOfUrl(url, &port);
    std::string host;
    if (!knet::utils::parseUrl(url, &host, &port, nullptr)) return;
    auto message = std::make_shared<knet::gateway::AlterDomainMessage>();
    message->domain = std::move(host);
    message->port = port;
    gateway_->postServiceConfig(serviceName, std::move(message));
}

void ServiceGatewayContext::shutdown() {
    gateway_->unregisterService(knet::gateway::ServiceGateway::kAllServices);
    gateway_->stop();
}

}  // namespace kbusiness::gateway
