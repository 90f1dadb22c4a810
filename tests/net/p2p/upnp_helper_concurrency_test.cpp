#include <gtest/gtest.h>

#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/upnp_helper.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/net/p2p/upnp_gateway.h"

namespace halvo::test::p2p {
namespace {

using knet::p2p::UPnPHelper;

const std::string kClientId = "0123456789abcdef0123456789a";

TEST(UpnpHelperConcurrency, MappingRequestsFromFourThreadsWhileTheWorkerCleansUp) {
    UpnpGateway gateway;
    if (!gateway.ok()) GTEST_SKIP() << gateway.why();
    // Stale mappings of this host give the clean-up work to do.
    for (int port = 51000; port < 51006; ++port) {
        const std::string p = std::to_string(port);
        ASSERT_EQ(gateway.upnpc("lanA", {"-e", "p2p-" + kClientId, "-a", "192.168.1.2", p, p, "UDP"}).exitCode, 0);
    }
    EnterNamespace in(gateway.net.nsName("lanA"));
    ASSERT_TRUE(in.ok());
    UPnPHelper helper;
    ASSERT_EQ(helper.setClientId(kClientId), 0);
    ASSERT_EQ(helper.start(), 0);
    std::atomic<int> mapped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Threads started here share this thread's network namespace.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40 && mapped.load() < 4 * 3; ++i) {
                auto r = helper.addPortMapping(unsigned(52000 + t * 10 + i % 3), unsigned(52000 + t * 10 + i % 3));
                if (r.hasValue()) {
                    mapped.fetch_add(1);
                } else {
                    EXPECT_EQ(r.error(), knet::p2p::error::kUpnpNotReady);
                    (void)helper.externalIp();
                    std::this_thread::yield();
                }
                if (helper.stateNow() != UPnPHelper::Ready) {
                    eventually([&] { return helper.stateNow() == UPnPHelper::Ready || !helper.busy(); });
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Ready);
    EXPECT_GT(mapped.load(), 0);
    // Every stale mapping went.
    const std::string list = gateway.upnpc("lanA", {"-l"}).out;
    EXPECT_EQ(list.find("51000->"), std::string::npos) << list;
}

TEST(UpnpHelperConcurrency, ContextStopDuringADiscovery) {
    UpnpGateway gateway(false);
    if (!gateway.ok()) GTEST_SKIP() << gateway.why();
    EnterNamespace in(gateway.net.nsName("lanA"));
    ASSERT_TRUE(in.ok());
    auto factory = std::make_shared<ScriptedFactory>();
    knet::p2p::P2PContext context(factory);
    ASSERT_EQ(context.setClientId({kClientId, "Surveillance", "Quorvex", "1.0.0", "", "", "", "", ""}), nullptr);
    ASSERT_EQ(context.start(), nullptr);
    knet::p2p::P2PParams params;
    params.iServiceType = 3;
    params.iP2PVerID = 2;
    factory->local = std::make_shared<ScriptedLocal>();
    int id = -1;
    ASSERT_EQ(context.createService(params, &id), nullptr);
    ASSERT_TRUE(eventually([&] { return context.upnpHelper().stateNow() == UPnPHelper::Discover; }));
    std::thread network([&] { context.notifyNetworkChange(); });
    context.stop();
    network.join();
    context.stop();
    EXPECT_EQ(context.upnpHelper().stateNow(), UPnPHelper::Idle);
    EXPECT_FALSE(context.upnpHelper().hasWorker() && context.upnpHelper().busy());
}

}  // namespace
}  // namespace halvo::test::p2p
