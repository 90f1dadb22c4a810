#include "net/gateway/gateway_endpoints.h"

#include <mutex>

namespace kbusiness::gateway {

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by settingsMutex().
GatewayEndpoints& current() {
    static GatewayEndpoints endpoints = defaultGatewayEndpoints();
    return endpoints;
}

}  // namespace

GatewayEndpoints defaultGatewayEndpoints() {
    GatewayEndpoints e;
    e.cameraAppCloudUrl = "https://app-api.cloud.quorvex.example";
    e.businessCloudUrl = "https://business.cloud.quorvex.example";
    e.businessAppCloudUrl = "https://business-app-api.cloud.quorvex.example";
    e.bizCloudUrl = "https://biz-api.cloud.quorvex.example";
    e.shoppingCloudUrl = "https://security.shop.quorvex.example";
    e.msgAlarmCloudUrl = "https://alarm-msg.cloud.quorvex.example";
    e.messageCloudUrl = "https://msg.cloud.quorvex.example";
    e.findPwdCloudUrl = "https://service.quorvex.example";
    e.platformWebUrl = "https://business.quorvex.example";
    e.port = 443;
    e.platformCertName = "*.platform.quorvex.example";
    e.vpnCertName = "*.vpn.quorvex.example";
    return e;
}

GatewayEndpoints gatewayEndpoints() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return current();
}

void setGatewayEndpoints(const GatewayEndpoints& endpoints) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    current() = endpoints;
}

}  // namespace kbusiness::gateway
