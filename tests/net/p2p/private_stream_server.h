#pragma once

// The management server of the private-server road: the simulated business
// cloud answering the bidirectional-stream request by a rule, reached through
// a gateway whose business-cloud service holds a good session.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace halvo::test::p2p {

class PrivateStreamServer {
public:
    static constexpr const char* kCloudService = "service.smbCloud";
    static constexpr const char* kPath = "/korrin/preview/v1/requestBidirectionStream";

    ~PrivateStreamServer() {
        if (gateway_) gateway_->stop();
    }

    // The stream request is answered with `reply`.
    bool start(const nlohmann::json& reply) {
        const nlohmann::json extra = {
            {"rules", nlohmann::json::array({{{"match", {{"path", kPath}}}, {"reply", reply}}})}};
        if (!peers_.start(nlohmann::json::object(), extra)) return false;
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        if (!gateway_->start()) return false;
        auto smb = knet::gateway::SMBCloudService::create("https://127.0.0.1", peers_.port(),
                                                          gateway::kBusinessCloudPattern);
        if (!cloud::registerAndSettle(*gateway_, {{kCloudService, smb}})) return false;
        return cloud::postConfigAndSettle(*gateway_, kCloudService,
                                          std::make_shared<knet::gateway::SMBCloudTokenMsg>(gateway::kGoodCookie));
    }
    // Stops the gateway before its users are gone, where a test needs that.
    void stop() {
        if (gateway_) gateway_->stop();
    }

    // A reply naming a media server on 127.0.0.1:port for connection "c/1"
    // (sent escaped), with token "tok-1" and talk channel 3.
    static nlohmann::json mediaReply(int port) {
        return {{"error_code", 0},
                {"result",
                 {{"connectionId", "c%2F1"}, {"serverUrl", "127.0.0.1"}, {"port", port}, {"token", "tok-1"},
                  {"protocol", "tcp"}, {"channel", 3}, {"deviceType", "IPC"}}}};
    }

    gateway::BusinessCloudPeers& peers() { return peers_; }
    const std::shared_ptr<knet::gateway::ServiceGateway>& gateway() const { return gateway_; }
    std::string error() const { return peers_.error(); }

private:
    gateway::BusinessCloudPeers peers_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace halvo::test::p2p
