// The STUN clients' I/O callbacks (runner threads) against the owner's
// steps, resets and delay queries.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/p2p/stun_client.h"
#include "net/p2p/stun_client_quicly_get_nat.h"
#include "tests/net/p2p/rejecting_host.h"
#include "tests/net/p2p/stun_responder.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace knet::p2p {
namespace {

using R = kutil::Result<int32_t, int32_t>;

TEST(StunClientConcurrency, DetectorRunsAndResetsWhileAnswersArrive) {
    test::StunResponder::Script script;
    script.mappedIp = 0xCB007105;
    script.repeatI = true;
    test::StunResponder responder(script);
    ASSERT_TRUE(responder.start());
    auto detector = StunClientQuiclyGetNat::create(1);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    detector->setNotifySemaphore(wake);
    detector->setServer("127.0.0.1", responder.port());
    for (int run = 0; run < 5; ++run) {
        R r = R::ofError(1);
        ASSERT_TRUE(halvo::test::driveSteps([&] { return (r = detector->getNatType()) != R::ofError(1); },
                                            [&] {
                                                const int64_t d = detector->nextSendDelay();
                                                return d == INT64_MAX ? 20 : d;
                                            },
                                            *wake, 20000));
        EXPECT_EQ(r.value(), FullCone);
        // Half the runs end with the sockets kept, while late answers come in.
        detector->reset(run % 2 == 0);
    }
}

TEST(StunClientConcurrency, MappedAddressQueriesOneAfterAnother) {
    test::StunResponder::Script script;
    script.repeatI = true;
    test::StunResponder responder(script);
    ASSERT_TRUE(responder.start());
    for (int run = 0; run < 5; ++run) {
        auto client = StunClient::create(1);
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        client->setNotifySemaphore(wake);
        client->setServer("127.0.0.1", responder.port());
        std::string ip;
        int port = 0;
        int result = 1;
        ASSERT_TRUE(halvo::test::driveSteps([&] { return (result = client->getMappedAddress(ip, port)) != 1; },
                                            [&] {
                                                const int64_t d = client->nextSendDelay();
                                                return d == INT64_MAX ? 20 : d;
                                            },
                                            *wake, 20000));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ip, "127.0.0.1");
    }
}

// The error callbacks against the owner's steps and resets: round after
// round, a firewall turns the requests away and the UDP error ends the run.
TEST(StunClientConcurrency, UdpErrorsEndRunAfterRun) {
    test::RejectingHost host;
    if (!host.ok()) GTEST_SKIP() << host.why();
    constexpr int kRounds = 4;
    int queries[kRounds] = {};
    std::vector<R> detections(kRounds, R::ofError(1));
    ASSERT_TRUE(halvo::test::runOnThreadInNamespace(host.name(), [&] {
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        auto client = StunClient::create(1);
        client->setNotifySemaphore(wake);
        client->setServer("127.0.0.1", test::RejectingHost::kRejectedPort);
        auto detector = StunClientQuiclyGetNat::create(1);
        detector->setNotifySemaphore(wake);
        detector->setServer("127.0.0.1", test::RejectingHost::kRejectedPort);
        const auto delay = [](int64_t d) { return d == INT64_MAX ? 20 : d; };
        for (int round = 0; round < kRounds; ++round) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0 || !test::askForIcmpReports(fd)) return;
            client->setSocket(fd);
            std::string ip;
            int port = 0;
            int& result = queries[round];
            result = 1;
            halvo::test::driveSteps([&] { return (result = client->getMappedAddress(ip, port)) != 1; },
                                    [&] { return delay(client->nextSendDelay()); }, *wake, 20000);

            const std::set<int> before = test::udpSockets();
            R& r = detections[round];
            r = detector->getNatType();
            for (int s : test::udpSockets()) {
                if (!before.count(s)) test::askForIcmpReports(s);
            }
            halvo::test::driveSteps([&] { return (r = detector->getNatType()) != R::ofError(1); },
                                    [&] { return delay(detector->nextSendDelay()); }, *wake, 20000);
            detector->reset(true);
        }
    }));
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(queries[round], -8) << round;
        EXPECT_EQ(detections[round], R::ofError(-10)) << round;
    }
}

}  // namespace
}  // namespace knet::p2p
