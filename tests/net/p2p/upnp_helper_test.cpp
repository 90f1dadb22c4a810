#include "net/p2p/upnp_helper.h"

#include <gtest/gtest.h>

#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/net/p2p/upnp_gateway.h"

namespace halvo::test::p2p {
namespace {

using knet::p2p::UPnPHelper;
namespace error = knet::p2p::error;

// With the application's client id a description is 31 characters or more.
const std::string kClientId = "0123456789abcdef0123456789a";  // "p2p-" + 27 = 31

bool ready(UPnPHelper& h) {
    return eventually([&] { return h.stateNow() == UPnPHelper::Ready || (!h.busy() && h.discoveries() > 0 &&
                                                                          h.stateNow() == UPnPHelper::Idle); }) &&
           h.stateNow() == UPnPHelper::Ready;
}

// The homes with (or without) a UPnP daemon, and this thread in lanA.
class UpnpHelperTest : public ::testing::Test {
protected:
    void home(bool daemon = true) {
        gateway = std::make_unique<UpnpGateway>(daemon);
        if (!gateway->ok()) GTEST_SKIP() << gateway->why();
        in = std::make_unique<EnterNamespace>(gateway->net.nsName("lanA"));
        ASSERT_TRUE(in->ok());
    }
    // Gives the helper the client id and starts it; true once it is Ready.
    bool startReady(UPnPHelper& helper) {
        return helper.setClientId(kClientId) == 0 && helper.start() == 0 && ready(helper);
    }
    void TearDown() override { in.reset(); }

    std::unique_ptr<UpnpGateway> gateway;
    std::unique_ptr<EnterNamespace> in;
};

TEST(UpnpHelper, RefusalsBeforeAnyGateway) {
    UPnPHelper helper;
    EXPECT_EQ(helper.setClientId(""), error::kUpnpNoClientId);
    EXPECT_EQ(helper.setClientId(kClientId), 0);
    EXPECT_EQ(helper.addPortMapping(1000, 1000).error(), error::kUpnpNotReady);
    EXPECT_EQ(helper.externalIp(), "");
    EXPECT_EQ(helper.stop(), 0);
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Idle);
}

TEST_F(UpnpHelperTest, ReachesReadyAndMapsWithTheClientId) {
    home();
    if (IsSkipped()) return;
    UPnPHelper helper;
    ASSERT_EQ(helper.setClientId(kClientId), 0);
    ASSERT_EQ(helper.start(), 0);
    ASSERT_TRUE(eventually([&] { return helper.stateNow() != UPnPHelper::Idle; }) ||
                helper.stateNow() == UPnPHelper::Ready);
    EXPECT_EQ(helper.start(), error::kUpnpBusy);
    ASSERT_TRUE(ready(helper));
    EXPECT_EQ(helper.externalIp(), NetworkTopology::kHomeAWan);

    EXPECT_EQ(helper.addPortMapping(70000, 1000).error(), error::kUpnpMappingFailed);
    auto mapped = helper.addPortMapping(45000, 45000);
    ASSERT_TRUE(mapped.hasValue()) << mapped.error();
    EXPECT_EQ(mapped.value(), 45000u);
    const std::string list = gateway->upnpc("lanA", {"-l"}).out;
    EXPECT_NE(list.find("45000->192.168.1.2:45000 'p2p-" + kClientId + "'"), std::string::npos) << list;
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Ready);
}

// A router without the any-port action: the library reports the action
// as refused (miniupnpd takes it even with IGD version 1 descriptions).
class AnyPortRefused : public knet::p2p::upnp::UPnP {
public:
    kutil::Result<int, int> addPortMapping(const std::string& suffix, int in, int ext, bool any) override {
        if (any) return kutil::Result<int, int>::ofError(kMappingRefused);
        return UPnP::addPortMapping(suffix, in, ext, false);
    }
};

TEST_F(UpnpHelperTest, FallsBackToTheExactPortAndGoesIdleWhenBothAreRefused) {
    home();
    if (IsSkipped()) return;
    UPnPHelper helper(std::make_unique<AnyPortRefused>());
    ASSERT_TRUE(startReady(helper));
    auto exact = helper.addPortMapping(46000, 46001);
    ASSERT_TRUE(exact.hasValue());
    EXPECT_EQ(exact.value(), 46001u);
    // The port another host holds: both requests refused, the mapper is Idle.
    ASSERT_EQ(gateway->upnpc("lanA2", {"-e", "other", "-a", "192.168.2.2", "47000", "47000", "UDP"}).exitCode, 0);
    EXPECT_EQ(helper.addPortMapping(47000, 47000).error(), error::kUpnpMappingFailed);
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Idle);
    EXPECT_EQ(helper.addPortMapping(47001, 47001).error(), error::kUpnpNotReady);
}

TEST_F(UpnpHelperTest, CleanUpRemovesOnlyThisHostsLongP2pMappings) {
    home();
    if (IsSkipped()) return;
    struct Row {
        const char* host;
        const char* client;
        std::string description;
        const char* port;
        bool kept;
    };
    const std::string thirty = "p2p-" + std::string(26, 'a');
    const std::string thirtyOne = "p2p-" + std::string(27, 'b');
    const Row rows[] = {
        {"lanA", "192.168.1.2", thirty, "50001", true},
        {"lanA", "192.168.1.2", thirtyOne, "50002", false},
        {"lanA2", "192.168.2.2", thirtyOne, "50003", true},
        {"lanA", "192.168.1.2", "other-program-with-a-long-description", "50004", true},
        {"lanA", "192.168.1.2", "p2p", "50005", true},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(gateway->upnpc(r.host, {"-e", r.description, "-a", r.client, r.port, r.port, "UDP"}).exitCode, 0);
    }
    UPnPHelper helper;
    ASSERT_TRUE(startReady(helper));
    const std::string list = gateway->upnpc("lanA", {"-l"}).out;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.description + " from " + r.host);
        const std::string line = std::string(r.port) + "->" + r.client + ":" + r.port + " '" + r.description + "'";
        EXPECT_EQ(list.find(line) != std::string::npos, r.kept) << list;
    }
}

TEST_F(UpnpHelperTest, EmptyTableStaysEmpty) {
    home();
    if (IsSkipped()) return;
    UPnPHelper helper;
    ASSERT_TRUE(startReady(helper));
    std::list<knet::p2p::upnp::UPnP::PortMappingEntry> entries;
    knet::p2p::upnp::UPnP probe;
    ASSERT_EQ(probe.discover(), 0);
    probe.listPortMappings(entries);
    EXPECT_TRUE(entries.empty());
}

TEST_F(UpnpHelperTest, NoGatewayGivesUpAfterThreeAttemptsAndANetworkChangeStartsAgain) {
    home(false);
    if (IsSkipped()) return;
    UPnPHelper helper;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(helper.start(), 0);
    ASSERT_TRUE(eventually([&] { return helper.discoveries() == 3 && !helper.busy(); }));
    // Two pauses of a second lie between the three attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Idle);
    EXPECT_EQ(helper.addPortMapping(1, 1).error(), error::kUpnpNotReady);
    helper.onNetworkChange();
    ASSERT_TRUE(eventually([&] { return helper.discoveries() == 6 && !helper.busy(); }));
    EXPECT_EQ(helper.stateNow(), UPnPHelper::Idle);
}

// Busy from the start on, whether or not its thread has run yet; a stop in
// the middle of the work leaves it idle, so a network change starts again.
TEST_F(UpnpHelperTest, BusyFromTheStartAndANetworkChangeAfterAStopStartsAgain) {
    home(false);
    if (IsSkipped()) return;
    UPnPHelper helper;
    ASSERT_EQ(helper.start(), 0);
    EXPECT_TRUE(helper.busy()) << "a started worker has its work ahead of it";
    ASSERT_TRUE(eventually([&] { return helper.discoveries() >= 1; }));
    ASSERT_EQ(helper.stop(), 0);
    EXPECT_FALSE(helper.busy());
    EXPECT_FALSE(helper.hasWorker());
    const int before = helper.discoveries();
    helper.onNetworkChange();
    EXPECT_TRUE(helper.hasWorker());
    ASSERT_TRUE(eventually([&] { return helper.discoveries() > before; }));
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(UpnpHelperTest, TheContextsFirstServiceStartsTheMapper) {
    home(false);
    if (IsSkipped()) return;
    auto factory = std::make_shared<ScriptedFactory>();
    knet::p2p::P2PContext context(factory);
    EXPECT_EQ(kutil::errorCode(context.setClientId({"", "", "", "", "", "", "", "", ""})), error::kUpnpNoClientId);
    ASSERT_EQ(context.setClientId({kClientId, "Surveillance", "Quorvex", "1.0.0", "", "", "", "", ""}), nullptr);
    EXPECT_FALSE(context.upnpHelper().hasWorker());
    knet::p2p::P2PParams params;
    params.iServiceType = 3;
    params.iP2PVerID = 2;
    int id = -1;
    factory->local = std::make_shared<ScriptedLocal>();
    ASSERT_EQ(context.createService(params, &id), nullptr);
    EXPECT_TRUE(context.upnpHelper().hasWorker());
    context.upnpHelper().stop();
    factory->local = std::make_shared<ScriptedLocal>();
    ASSERT_EQ(context.createService(params, &id), nullptr);
    EXPECT_FALSE(context.upnpHelper().hasWorker());
}

}  // namespace
}  // namespace halvo::test::p2p
