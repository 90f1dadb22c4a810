// The process-wide gateway contexts (consumer and business), each asked for
// by many threads at once.

#include "net/gateway/service_gateway_context.h"
#include "net/gateway/smb_service_gate_way_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

template <typename Context>
class GatewayContextConcurrency : public ::testing::Test {};

using Contexts = ::testing::Types<kbusiness::gateway::ServiceGatewayContext,
                                  kbusiness::gateway::SMBServiceGateWayContext>;
// Runs the test body below once per context type, with TypeParam standing for that type.
TYPED_TEST_SUITE(GatewayContextConcurrency, Contexts);

TYPED_TEST(GatewayContextConcurrency, OneContextAndOneGatewayForAllThreads) {
    constexpr int kThreads = 8;
    // Both vectors get their full size before a thread starts, and thread i writes slot i only, so
    // the writes need no lock.
    std::vector<const void*> contexts(kThreads);
    std::vector<std::shared_ptr<knet::gateway::ServiceGateway>> gateways(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto& context = TypeParam::instance();
            contexts[i] = &context;
            gateways[i] = context.gateway();
        });
    }
    // The slots may be read only after these joins.
    for (auto& thread : threads) thread.join();
    // Equal pointers collapse in a set, so size 1 means all eight threads agree.
    EXPECT_EQ(std::set<const void*>(contexts.begin(), contexts.end()).size(), 1u);
    EXPECT_EQ(
        std::set<std::shared_ptr<knet::gateway::ServiceGateway>>(gateways.begin(), gateways.end())
            .size(),
        1u);
    // Eight null gateways would also collapse to one entry, hence this check.
    EXPECT_TRUE(gateways[0]);
}

}  // namespace
