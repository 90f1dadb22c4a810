// The detector and the mapped-address client behind each kind of NAT,
// with the stun tool's verdict from the same host as the oracle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "net/p2p/stun_client.h"
#include "net/p2p/stun_client_quicly_get_nat.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace knet::p2p {
namespace {

using halvo::test::NatProfile;
using halvo::test::NatTopology;
using R = kutil::Result<int32_t, int32_t>;

struct Row {
    NatProfile profile;
    int natType;
    // What the stun tool prints for it.
    const char* cliVerdict;
    // Whether the mapping keeps the socket's own port.
    bool keepsPort;
};

int detect(const std::string& server) {
    auto detector = StunClientQuiclyGetNat::create(1);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    detector->setNotifySemaphore(wake);
    detector->setServer(server, 3478);
    R r = R::ofError(1);
    const bool done = halvo::test::driveSteps([&] { return (r = detector->getNatType()) != R::ofError(1); },
                                              [&] {
                                                  const int64_t d = detector->nextSendDelay();
                                                  return d == INT64_MAX ? 20 : d;
                                              },
                                              *wake, 30000);
    detector->reset(true);
    return done && r.hasValue() ? r.value() : -1000 + r.error();
}

class NatProfiles : public ::testing::TestWithParam<Row> {};

TEST_P(NatProfiles, DetectorMappedAddressAndTheStunTool) {
    const Row row = GetParam();
    if (!halvo::test::haveProgram("stund") || !halvo::test::haveProgram("stun") ||
        !halvo::test::haveProgram("nft")) {
        GTEST_SKIP() << "stund, stun or nft missing";
    }
    NatTopology net(row.profile);
    if (!net.ok()) GTEST_SKIP() << net.why();
    halvo::test::StunServer server;
    ASSERT_TRUE(server.start(NatTopology::kServerIp, NatTopology::kSecondIp,
                             {"ip", "netns", "exec", net.inet().name()}));
    bool exited = false;
    const std::string up = net.inet().runInside(
        [] { return halvo::test::waitForUdpPort(3478, 10000) && halvo::test::waitForUdpPort(3479, 10000) ? "up" : ""; },
        &exited);
    ASSERT_EQ(up, "up");

    int natType = -1;
    int mappedResult = 1;
    std::string mappedIp;
    int mappedPort = 0;
    int ownPort = 0;
    ASSERT_TRUE(halvo::test::runOnThreadInNamespace(net.lanA().name(), [&] {
        natType = detect(NatTopology::kServerIp);
        auto client = StunClient::create(1);
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        client->setNotifySemaphore(wake);
        client->setServer(NatTopology::kServerIp, 3478);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ownPort = ntohs(a.sin_port);
        client->setSocket(fd);
        halvo::test::driveSteps([&] { return (mappedResult = client->getMappedAddress(mappedIp, mappedPort)) != 1; },
                                [&] {
                                    const int64_t d = client->nextSendDelay();
                                    return d == INT64_MAX ? 20 : d;
                                },
                                *wake, 30000);
        const auto back = client->detachSocket();
        if (back.hasValue()) close(back.value());
    }));
    EXPECT_EQ(natType, row.natType) << halvo::test::natProfileName(row.profile);

    if (row.natType == UdpBlocked) {
        EXPECT_EQ(mappedResult, -3);
    } else {
        EXPECT_EQ(mappedResult, 0);
        const bool routed = row.profile == NatProfile::Open || row.profile == NatProfile::Firewall;
        EXPECT_EQ(mappedIp, routed ? NatTopology::kLanIp : NatTopology::kWanIp);
        if (row.keepsPort) { EXPECT_EQ(mappedPort, ownPort); }
    }

    const halvo::test::CommandResult cli =
        halvo::test::runCommand({"ip", "netns", "exec", net.lanA().name(), "stun", NatTopology::kServerIp});
    EXPECT_NE(cli.out.find(row.cliVerdict), std::string::npos) << cli.out;
}

INSTANTIATE_TEST_SUITE_P(
    EachProfile, NatProfiles,
    ::testing::Values(Row{NatProfile::Open, OpenInternet, "Open", true},
                      Row{NatProfile::FullCone, FullCone, "Independent Filter", true},
                      Row{NatProfile::Restricted, RestrictedCone, "Address Dependent Filter", true},
                      Row{NatProfile::PortRestricted, PortRestrictedCone, "Port Dependent Filter", true},
                      Row{NatProfile::Symmetric, SymmetricNat, "Dependent Mapping", false},
                      Row{NatProfile::Firewall, SymmetricFirewall, "Firewall", true},
                      Row{NatProfile::Blocked, UdpBlocked, "Blocked", true}),
    [](const ::testing::TestParamInfo<Row>& info) {
        std::string name = halvo::test::natProfileName(info.param.profile);
        for (char& c : name) {
            if (c == ' ' || c == '-') c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace knet::p2p
