#include "net/p2p/stun_client_quicly_get_nat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>

#include "net/aio/aio_error.h"
#include "net/aio/monotonic_clock.h"
#include "tests/net/p2p/rejecting_host.h"
#include "tests/net/p2p/stun_responder.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace knet::p2p {
namespace {

using Responder = test::StunResponder;
using R = kutil::Result<int32_t, int32_t>;

constexpr uint32_t kPublic = 0xCB007105;  // 203.0.113.5, not on this host

struct Detection {
    std::shared_ptr<StunClientQuiclyGetNat> detector = StunClientQuiclyGetNat::create(1);
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    R result = R::ofError(1);

    Detection() { detector->setNotifySemaphore(wake); }

    bool run(int deadlineMs = 20000) {
        return halvo::test::driveSteps(
            [&] { return (result = detector->getNatType()) != R::ofError(1); },
            [&] {
                const int64_t d = detector->nextSendDelay();
                return d == INT64_MAX ? 20 : d;
            },
            *wake, deadlineMs);
    }
};

struct EdgeCase {
    const char* name;
    Responder::Script script;
    int expected;
};

TEST(StunClientQuiclyGetNat, DecisionsAgainstAScriptedServer) {
    const EdgeCase cases[] = {
        {"test I unanswered", {false, false, false, false, kPublic}, UdpBlocked},
        {"I, II, III answered, mapping not local", {true, false, true, true, kPublic}, FullCone},
        {"I2 maps another port", {true, true, false, true, kPublic, 1}, SymmetricNat},
        {"same mapping, III answered", {true, true, false, true, kPublic}, RestrictedCone},
        {"same mapping, III unanswered", {true, true, false, false, kPublic}, PortRestrictedCone},
        {"repeated test I answer dropped", {true, true, false, true, kPublic, 0, true}, RestrictedCone},
        {"local mapping, II answered", {true, true, true, true, 0}, OpenInternet},
        {"local mapping, II unanswered", {true, true, false, true, 0}, SymmetricFirewall},
        {"I2 unanswered", {true, false, false, true, kPublic}, UdpBlocked},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Responder responder(c.script);
        ASSERT_TRUE(responder.start());
        Detection d;
        ASSERT_EQ(d.detector->setServer("127.0.0.1", responder.port()), 0);
        ASSERT_TRUE(d.run());
        ASSERT_TRUE(d.result.hasValue()) << d.result.error();
        EXPECT_EQ(d.result.value(), c.expected);
    }
}

TEST(StunClientQuiclyGetNat, FullConeDoesNotWaitForTestI2) {
    Responder responder({true, false, true, true, kPublic});
    ASSERT_TRUE(responder.start());
    Detection d;
    d.detector->setServer("127.0.0.1", responder.port());
    ASSERT_TRUE(d.run());
    EXPECT_EQ(d.result.value(), FullCone);
    // Decided on test II's answer, long before the seven I2 requests.
    EXPECT_LT(responder.requests(1), 7);
}

TEST(StunClientQuiclyGetNat, RequestsAndDelaysAcrossReset) {
    Responder responder({true, true, true, true, kPublic});
    ASSERT_TRUE(responder.start());
    Detection d;
    EXPECT_EQ(d.detector->getNatType(), R::ofError(1));  // no server yet
    EXPECT_EQ(d.detector->nextSendDelay(), INT64_MAX);
    EXPECT_EQ(d.detector->setServer("127.0.0.1", 70000), StunClientQuiclyGetNat::kBadPort);
    d.detector->setServer("127.0.0.1", responder.port());
    const int64_t before = aio::monotonicMs();
    EXPECT_EQ(d.detector->getNatType(), R::ofError(1));
    const int64_t delay = d.detector->nextSendDelay();
    EXPECT_LE(delay, 300);
    EXPECT_GE(delay, 300 - (aio::monotonicMs() - before));
    ASSERT_TRUE(d.run());
    EXPECT_EQ(d.result.value(), FullCone);
    StunTransactionId ids[4];
    for (int i = 0; i < 4; ++i) ids[i] = d.detector->transactionId(i);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[2], ids[3]);

    d.detector->reset(true);
    EXPECT_EQ(d.detector->nextSendDelay(), INT64_MAX);
    d.result = R::ofError(1);
    ASSERT_TRUE(d.run());
    EXPECT_EQ(d.result.value(), FullCone);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.detector->transactionId(i), ids[i]) << i;
}

// The owner steps on every wake, and wakes come in bursts: answers, and the
// pipe manager's own messages. A burst must not use up a test's seven sends
// (and so decide UdpBlocked, or give up test II with its answer queued).
TEST(StunClientQuiclyGetNat, StepsInABurstDoNotUseUpATest) {
    Responder responder({false, false, false, false, kPublic});
    ASSERT_TRUE(responder.start());
    Detection d;
    d.detector->setServer("127.0.0.1", responder.port());
    for (int step = 0; step < 20; ++step) ASSERT_EQ(d.detector->getNatType(), R::ofError(1)) << step;
    ASSERT_TRUE(d.run());
    EXPECT_EQ(d.result.value(), UdpBlocked);
}

// A firewall turns the requests away. The detector's own sockets take no
// ICMP report unless asked, so the test asks on them after the first step
// (which opened them); the retransmission's report is then a UDP error. Every
// step returns -10 from then on, until a reset lets a new run go.
TEST(StunClientQuiclyGetNat, UdpErrorHoldsUntilReset) {
    test::RejectingHost host;
    if (!host.ok()) GTEST_SKIP() << host.why();
    struct Seen {
        R first = R::ofError(0);
        int asked = 0;
        R ended = R::ofError(1);
        int lastError = 0;
        R later[3] = {R::ofError(1), R::ofError(1), R::ofError(1)};
        int lastErrorAfterReset = -1;
        R next = R::ofError(1);
    } seen;
    ASSERT_TRUE(halvo::test::runOnThreadInNamespace(host.name(), [&] {
        const std::set<int> before = test::udpSockets();
        Detection d;
        d.detector->setServer("127.0.0.1", test::RejectingHost::kRejectedPort);
        seen.first = d.detector->getNatType();
        for (int fd : test::udpSockets()) {
            if (!before.count(fd) && test::askForIcmpReports(fd)) ++seen.asked;
        }
        d.run();
        seen.ended = d.result;
        seen.lastError = d.detector->lastError();
        for (R& r : seen.later) r = d.detector->getNatType();

        d.detector->reset(true);
        seen.lastErrorAfterReset = d.detector->lastError();
        Responder responder({true, true, true, true, kPublic});
        if (!responder.start()) return;
        d.detector->setServer("127.0.0.1", responder.port());
        d.result = R::ofError(1);
        d.run();
        seen.next = d.result;
    }));
    EXPECT_EQ(seen.first, R::ofError(1));
    // The first step opened the three sockets.
    ASSERT_EQ(seen.asked, 3);
    EXPECT_EQ(seen.ended, R::ofError(-10));
    EXPECT_EQ(seen.lastError, aio::error::kReadBuffer);
    for (const R& r : seen.later) EXPECT_EQ(r, R::ofError(-10));
    EXPECT_EQ(seen.lastErrorAfterReset, 0);
    ASSERT_TRUE(seen.next.hasValue()) << seen.next.error();
    EXPECT_EQ(seen.next.value(), FullCone);
}

TEST(StunClientQuiclyGetNat, LoopbackStundIsOpenInternet) {
    halvo::test::StunServer server;
    if (!server.start("127.0.0.1", "127.0.0.2")) GTEST_SKIP() << "stund is not available";
    Detection d;
    d.detector->setServer("127.0.0.1", server.port());
    ASSERT_TRUE(d.run());
    ASSERT_TRUE(d.result.hasValue()) << d.result.error();
    EXPECT_EQ(d.result.value(), OpenInternet);
}

}  // namespace
}  // namespace knet::p2p
