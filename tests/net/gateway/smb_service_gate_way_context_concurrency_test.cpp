// The process-wide SMBServiceGateWayContext, asked for by many threads at once.

#include "net/gateway/smb_service_gate_way_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(SMBServiceGateWayContextConcurrency, OneContextAndOneGatewayForAllThreads) {
    constexpr int kThreads = 8;
    std::vector<const void*> contexts(kThreads);
    std::vector<std::shared_ptr<knet::gateway::ServiceGateway>> gateways(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto& context = kbusiness::gateway::SMBServiceGateWayContext::instance();
            contexts[i] = &context;
            gateways[i] = context.gateway();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<const void*>(contexts.begin(), contexts.end()).size(), 1u);
    EXPECT_EQ(
        std::set<std::shared_ptr<knet::gateway::ServiceGateway>>(gateways.begin(), gateways.end())
            .size(),
        1u);
    EXPECT_TRUE(gateways[0]);
}

}  // namespace
