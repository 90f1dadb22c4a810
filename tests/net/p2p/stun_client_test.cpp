#include "net/p2p/stun_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/p2p/rejecting_host.h"
#include "tests/net/p2p/stun_responder.h"
#include "tests/support/free_port.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace knet::p2p {
namespace {

using halvo::test::driveSteps;

int boundUdpSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int localPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

struct Query {
    std::shared_ptr<StunClient> client;
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::string ip;
    int port = 0;
    int result = 1;

    explicit Query(int quick) : client(StunClient::create(quick)) { client->setNotifySemaphore(wake); }

    bool run(int deadlineMs = 20000) {
        return driveSteps(
            [&] { return (result = client->getMappedAddress(ip, port)) != 1; },
            [&] { return client->nextSendDelay() == INT64_MAX ? 20 : client->nextSendDelay(); }, *wake, deadlineMs);
    }
};

// The same for the mapped addresses seen from several server ports.
struct PortsQuery {
    std::shared_ptr<StunClient> client{StunClient::create(1)};
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::string ip;
    std::vector<int> ports;
    std::vector<int64_t> rttsUs;
    int result = 1;

    PortsQuery() { client->setNotifySemaphore(wake); }

    bool run(int deadlineMs = 30000) {
        return driveSteps(
            [&] { return (result = client->getMappedAddresses(ip, ports, rttsUs)) != 1; },
            [&] { return client->nextSendDelay() == INT64_MAX ? 20 : client->nextSendDelay(); }, *wake, deadlineMs);
    }
};

class StunClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.start("127.0.0.1", "127.0.0.2")) GTEST_SKIP() << "stund is not available";
    }
    halvo::test::StunServer server_;
};

TEST_F(StunClientTest, MappedAddressOfAHandedSocketAndTheSocketBack) {
    int port = 0;
    const int fd = boundUdpSocket(&port);
    ASSERT_GE(fd, 0);
    Query q(0);
    ASSERT_EQ(q.client->setServer("127.0.0.1", server_.port()), 0);
    q.client->setSocket(fd);
    ASSERT_TRUE(q.run());
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.ip, "127.0.0.1");
    EXPECT_EQ(q.port, port);
    EXPECT_EQ(q.client->nextSendDelay(), INT64_MAX);
    const auto back = q.client->detachSocket();
    ASSERT_TRUE(back.hasValue()) << back.error();
    EXPECT_EQ(back.value(), fd);
    EXPECT_EQ(localPort(fd), port);
    q.client.reset();
    // Still open after the client is gone.
    EXPECT_EQ(localPort(fd), port);
    close(fd);
}

TEST_F(StunClientTest, SequentialNatTypeOnLoopbackIsOpenInternet) {
    auto client = StunClient::create(1);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    client->setNotifySemaphore(wake);
    ASSERT_EQ(client->setServer("127.0.0.1", server_.port()), 0);
    kutil::Result<int, int> r = kutil::Result<int, int>::ofError(1);
    ASSERT_TRUE(driveSteps([&] { return (r = client->getNatType()) != kutil::Result<int, int>::ofError(1); },
                           [&] { return client->nextSendDelay() == INT64_MAX ? 20 : client->nextSendDelay(); },
                           *wake, 20000));
    ASSERT_TRUE(r.hasValue()) << r.error();
    EXPECT_EQ(r.value(), OpenInternet);
}

TEST(StunClient, SetServerKeepsTheAddressWhenThePortIsRefused) {
    auto client = StunClient::create(0);
    ASSERT_EQ(client->setServer("10.0.0.1", 3478), 0);
    EXPECT_EQ(client->setServer("10.0.0.2", 70000), -9);
    EXPECT_EQ(client->serverIp(), "10.0.0.2");
    EXPECT_EQ(client->serverPort(), 3478);
    EXPECT_EQ(client->setServerPorts("10.0.0.3", {}), -2);
    EXPECT_EQ(client->setServerPorts("10.0.0.3", {5000, 5001}), 0);
    EXPECT_EQ(client->serverPort(), 5000);
    EXPECT_EQ(client->nextSendDelay(), INT64_MAX);
    const auto none = client->detachSocket();
    EXPECT_EQ(none.error(), -6);
}

}  // namespace
}  // namespace knet::p2p

namespace knet::p2p {
namespace {

struct ScriptedCase {
    const char* name;
    test::StunResponder::Script script;
    int quick;
    int expected;
    int requests;  // test I requests the server saw
};

TEST(StunClient, MappedAddressAgainstAScriptedServer) {
    using Script = test::StunResponder::Script;
    Script silent;
    silent.answerI = false;
    Script foreign;
    foreign.foreignIdFirst = true;
    Script empty;
    empty.emptyFirst = true;
    const ScriptedCase cases[] = {
        // Nine requests 100, 200, 400, 800 and five times 1600 ms apart.
        {"no answer", silent, 0, -3, 9},
        {"foreign transaction ID ignored, answered on the retransmission", foreign, 1, 0, 2},
        {"empty datagram, sent again at once", empty, 1, 0, 2},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::StunResponder responder(c.script);
        ASSERT_TRUE(responder.start());
        Query q(c.quick);
        q.client->setServer("127.0.0.1", responder.port());
        ASSERT_TRUE(q.run(30000));
        EXPECT_EQ(q.result, c.expected);
        EXPECT_EQ(responder.requests(0), c.requests);
        EXPECT_EQ(q.client->nextSendDelay(), INT64_MAX);
        if (c.expected == 0) { EXPECT_EQ(q.ip, "127.0.0.1"); }
    }
}

// A request turned away by a firewall: the UDP error ends the query with -8
// at the next step, long before the seven requests of an unanswered one, and
// leaves the client reset, so that the next query starts afresh.
TEST(StunClient, UdpErrorEndsTheQueryAndResets) {
    test::RejectingHost host;
    if (!host.ok()) GTEST_SKIP() << host.why();
    struct Seen {
        int result = 1;
        int64_t delay = 0;
        bool reported = false;
        int nextResult = 1;
        std::string nextIp;
    } seen;
    ASSERT_TRUE(halvo::test::runOnThreadInNamespace(host.name(), [&] {
        int port = 0;
        const int fd = boundUdpSocket(&port);
        // The punching socket is the caller's, and so are its options.
        seen.reported = fd >= 0 && test::askForIcmpReports(fd);
        Query q(1);
        q.client->setServer("127.0.0.1", test::RejectingHost::kRejectedPort);
        q.client->setSocket(fd);
        q.run();
        seen.result = q.result;
        seen.delay = q.client->nextSendDelay();

        test::StunResponder responder({});
        if (!responder.start()) return;
        q.client->setServer("127.0.0.1", responder.port());
        q.run();
        seen.nextResult = q.result;
        seen.nextIp = q.ip;
    }));
    ASSERT_TRUE(seen.reported);
    EXPECT_EQ(seen.result, -8);
    EXPECT_EQ(seen.delay, INT64_MAX);
    EXPECT_EQ(seen.nextResult, 0);
    EXPECT_EQ(seen.nextIp, "127.0.0.1");
}

// A send the system turns away at once (a broadcast from a socket without
// SO_BROADCAST) leaves the request to go again at the next step: the caller
// must be asked back at the retransmission delay, or nothing wakes it.
TEST(StunClient, RefusedSendIsTriedAgainAtTheRetransmissionDelay) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3478);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const bool refused = probe >= 0 && sendto(probe, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0;
    if (probe >= 0) close(probe);
    if (!refused) GTEST_SKIP() << "this system sends a broadcast without SO_BROADCAST";
    const struct {
        const char* name;
        std::function<bool(StunClient&)> step;  // true while the query goes on
    } rows[] = {
        {"mapped address",
         [](StunClient& c) {
             std::string ip;
             int port = 0;
             return c.getMappedAddress(ip, port) == 1;
         }},
        {"NAT type",
         [](StunClient& c) {
             const auto r = c.getNatType();
             return !r.hasValue() && r.error() == 1;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = StunClient::create(0);
        ASSERT_EQ(client->setServer("255.255.255.255", 3478), 0);
        // Each step sends again and doubles the delay: 100, 200, 400 ms.
        for (int64_t intervalMs = 100; intervalMs <= 400; intervalMs *= 2) {
            SCOPED_TRACE(intervalMs);
            ASSERT_TRUE(row.step(*client));
            const int64_t delay = client->nextSendDelay();
            EXPECT_GE(delay, 0);
            EXPECT_LE(delay, intervalMs);
        }
    }
}

}  // namespace
}  // namespace knet::p2p

namespace knet::p2p {
namespace {

TEST_F(StunClientTest, MappedAddressesFromBothServerAddresses) {
    PortsQuery q;
    ASSERT_EQ(q.client->setServerPorts("127.0.0.1", {server_.port(), server_.otherPort()}), 0);
    ASSERT_TRUE(q.run(20000));
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.ip, "127.0.0.1");
    // One entry per port: the first answer names the second address, and
    // only the port not yet answered is asked again.
    ASSERT_EQ(q.ports.size(), 2u);
    EXPECT_EQ(q.ports[1], q.ports[0]);
    EXPECT_EQ(q.rttsUs.size(), 2u);
}

// Each server port counts once, whatever it answers, and a port that stays
// silent through the client's requests counts as failed, so the query ends.
TEST(StunClient, MappedAddressesAgainstAScriptedServer) {
    using Script = test::StunResponder::Script;
    Script silentSecond;
    silentSecond.answerI2 = false;
    Script repeated;
    repeated.repeatI = true;
    const struct {
        const char* name;
        Script script;
        bool bothPorts;
        size_t entries;
    } rows[] = {
        {"one port, one answer", {}, false, 1},
        {"both ports answer", {}, true, 2},
        {"a port answering twice counts once", repeated, true, 2},
        {"the second port stays silent", silentSecond, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::StunResponder responder(row.script);
        ASSERT_TRUE(responder.start());
        int localPort = 0;
        const int fd = boundUdpSocket(&localPort);
        ASSERT_GE(fd, 0);
        PortsQuery q;
        std::vector<int> serverPorts = {responder.port()};
        if (row.bothPorts) serverPorts.push_back(responder.otherPort());
        ASSERT_EQ(q.client->setServerPorts("127.0.0.1", serverPorts), 0);
        q.client->setSocket(fd);
        ASSERT_TRUE(q.run());
        EXPECT_EQ(q.result, 0);
        EXPECT_EQ(q.ip, "127.0.0.1");
        ASSERT_EQ(q.ports.size(), row.entries);
        EXPECT_EQ(q.rttsUs.size(), row.entries);
        // The first answer of each port, not a repeat of it.
        for (int port : q.ports) EXPECT_EQ(port, localPort);
        EXPECT_EQ(q.client->nextSendDelay(), INT64_MAX);
        if (!row.script.answerI2) {
            // The silent port was asked as often as a single query asks
            // (seven times when quick); the answered one was not asked again.
            EXPECT_EQ(responder.requests(1), 7);
            EXPECT_LT(responder.requests(0), responder.requests(1));
        }
        // The client owns the socket now and closes it when it goes, on its
        // I/O thread: closed here as well, the number could already be the
        // next row's socket by then. Taken back, it is the test's to close.
        const auto back = q.client->detachSocket();
        ASSERT_TRUE(back.hasValue()) << back.error();
        q.client.reset();
        close(back.value());
    }
}

}  // namespace
}  // namespace knet::p2p
