#pragma once

// A business-cloud gateway context aimed at the simulated cloud of
// BusinessCloudPeers, signed in with the scenario's good cookie, its
// configuration applied before the first request is sent.

#include <memory>

#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"

namespace halvo::test::gateway {

// The default endpoints with the test CA's certificate name; the port is
// one where nothing listens, replaced by the platform domain.
inline kbusiness::gateway::GatewayEndpoints simCloudEndpoints() {
    auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
    endpoints.businessCloudUrl = "https://127.0.0.1";
    endpoints.port = 1;
    endpoints.platformCertName = kBusinessCloudPattern;
    return endpoints;
}

struct SimCloudContext {
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context;
    std::unique_ptr<GatewayBarrier> barrier;  // goes before the context

    // True once the context's services took the simulator at `port` and the
    // session cookie.
    bool open(int port) {
        context = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(simCloudEndpoints());
        barrier = std::make_unique<GatewayBarrier>(*context->gateway());
        context->setPlatformDomain("127.0.0.1", port);
        context->setCloudToken(kGoodCookie);
        return barrier->settle();
    }
    void close() {
        barrier.reset();
        context.reset();
    }
    ~SimCloudContext() { close(); }
};

}  // namespace halvo::test::gateway
