#pragma once

#include <memory>
#include <string>

namespace knet::gateway {
class ServiceGateway;
}

namespace knet::p2p {

// The servers and gateway services a connection uses.
struct P2PServerInfo {
    std::string token;            // cloud access token
    std::string cloudService;     // gateway service of cloud requests
    std::string deviceService;    // gateway service of device requests
    std::string bizCloudService;  // gateway service of business-cloud requests
    std::shared_ptr<gateway::ServiceGateway> gateway;
    std::string serverUrl;  // "https://host:port", may be empty
    std::string stunHost;
    int stunPort = -1;
};

}  // namespace knet::p2p
