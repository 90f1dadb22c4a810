#include "net/p2p/upnp/upnp.h"

#include <gtest/gtest.h>

#include "tests/net/p2p/upnp_gateway.h"

namespace halvo::test::p2p {
namespace {

using knet::p2p::upnp::UPnP;

// A UDP socket bound to `port` on any address of the current namespace.
int boundUdp(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class UpnpClientTest : public ::testing::Test {
protected:
    void start() {
        gateway = std::make_unique<UpnpGateway>(true);
        if (!gateway->ok()) GTEST_SKIP() << gateway->why();
        in = std::make_unique<EnterNamespace>(gateway->net.nsName("lanA"));
        ASSERT_TRUE(in->ok());
        ASSERT_EQ(upnp.discover(), 0);
        ASSERT_EQ(upnp.refreshExternalIp(), 0);
    }
    void TearDown() override { in.reset(); }

    std::unique_ptr<UpnpGateway> gateway;
    std::unique_ptr<EnterNamespace> in;
    UPnP upnp;
};

TEST_F(UpnpClientTest, MapsAPortThatInetReachesAndDeletesIt) {
    start();
    if (IsSkipped()) return;
    EXPECT_EQ(upnp.lanAddress(), "192.168.1.2");
    EXPECT_EQ(upnp.externalIp(), NetworkTopology::kHomeAWan);

    const int fd = boundUdp(40001);
    ASSERT_GE(fd, 0);
    auto mapped = upnp.addPortMapping("client-x", 40001, 41001, true);
    ASSERT_TRUE(mapped.hasValue()) << mapped.error();
    EXPECT_EQ(mapped.value(), 41001);

    // The oracle sees the mapping with this program's description and a finite lease.
    const CommandResult list = gateway->upnpc("lanA", {"-l"});
    EXPECT_NE(list.out.find("41001->192.168.1.2:40001 'p2p-client-x'"), std::string::npos) << list.out;
    std::list<UPnP::PortMappingEntry> entries;
    upnp.listPortMappings(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries.front().description, "p2p-client-x");
    EXPECT_STREQ(entries.front().protocol, "UDP");
    const long lease = std::stol(entries.front().leaseDuration);
    EXPECT_GT(lease, 0);
    EXPECT_LE(lease, 3600);

    // A datagram from the internet side to the external port arrives.
    bool sent = false;
    gateway->net.node("inet")->runInside(
        [] {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(41001);
            inet_pton(AF_INET, NetworkTopology::kHomeAWan, &to.sin_addr);
            const ssize_t n = sendto(s, "punch", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(s);
            return std::string(n == 5 ? "ok" : "no");
        },
        &sent);
    EXPECT_TRUE(sent);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    char buf[16] = {};
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "punch");
    close(fd);

    EXPECT_EQ(upnp.deletePortMapping(41001), 0);
    entries.clear();
    upnp.listPortMappings(entries);
    EXPECT_TRUE(entries.empty());
    // Port 0 and below contact nobody.
    EXPECT_EQ(upnp.deletePortMapping(0), 0);
    EXPECT_EQ(upnp.deletePortMapping(-3), 0);
}

TEST_F(UpnpClientTest, AnyPortRequestForATakenPortGetsTheRoutersPort) {
    start();
    if (IsSkipped()) return;
    const CommandResult other = gateway->upnpc("lanA2", {"-e", "other", "-a", "192.168.2.2", "42000", "42000", "UDP"});
    ASSERT_EQ(other.exitCode, 0) << other.out << other.err;
    auto any = upnp.addPortMapping("c", 42000, 42000, true);
    ASSERT_TRUE(any.hasValue());
    EXPECT_NE(any.value(), 42000);
    EXPECT_NE(gateway->upnpc("lanA", {"-l"}).out.find(std::to_string(any.value()) + "->192.168.1.2:42000"),
              std::string::npos);
    // The exact port is refused: the other host holds it.
    auto exact = upnp.addPortMapping("c", 42000, 42000, false);
    EXPECT_EQ(exact.error(), UPnP::kMappingRefused);
}

TEST_F(UpnpClientTest, EmptySuffixGivesAnEmptyDescriptionAndAnEmptyTableListsNothing) {
    std::string out = "kept";
    EXPECT_FALSE(UPnP::mappingDescription("", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(UPnP::mappingDescription("id", out));
    EXPECT_EQ(out, "p2p-id");
    start();
    if (IsSkipped()) return;
    std::list<UPnP::PortMappingEntry> entries(1);
    upnp.listPortMappings(entries);
    EXPECT_EQ(entries.size(), 1u);
    ASSERT_TRUE(upnp.addPortMapping("", 44000, 44000, false).hasValue());
    entries.clear();
    upnp.listPortMappings(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries.front().description, "");
}

TEST(UpnpClient, NoGatewayFailsDiscoveryAndEveryCall) {
    UpnpGateway gateway(false);
    if (!gateway.ok()) GTEST_SKIP() << gateway.why();
    EnterNamespace in(gateway.net.nsName("lanA"));
    ASSERT_TRUE(in.ok());
    UPnP upnp;
    EXPECT_EQ(upnp.discover(), UPnP::kNoDevice);
    EXPECT_EQ(upnp.refreshExternalIp(), UPnP::kNoExternalIp);
    EXPECT_EQ(upnp.addPortMapping("c", 1, 1, true).error(), UPnP::kMappingRefused);
    EXPECT_EQ(upnp.deletePortMapping(5), UPnP::kDeleteRefused);
}

}  // namespace
}  // namespace halvo::test::p2p
