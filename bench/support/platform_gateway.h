#pragma once

#include <memory>
#include <string>

#include "bench/support/simulated_server.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"

namespace halvo::bench {

// A started gateway whose platform service `serviceName` talks to `server`
// over HTTPS (certificates trusted for `pattern`) with the session cookie
// `cookie`, as a signed-in client's would; null when it does not start.
inline std::shared_ptr<knet::gateway::ServiceGateway> platformGateway(SimulatedServer& server,
                                                                      const std::string& serviceName,
                                                                      const std::string& pattern,
                                                                      const std::string& cookie) {
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    if (!gateway->start()) return nullptr;
    gateway->registerService(serviceName, knet::gateway::SMBCloudService::create("https://127.0.0.1", server.port(), pattern));
    gateway->postServiceConfig(serviceName, std::make_shared<knet::gateway::SMBCloudTokenMsg>(cookie));
    return gateway;
}

}  // namespace halvo::bench
