/*
 * Checks the hop-count probe from its packet readers up to live runs. Hand-built datagrams
 * exercise the readers without a network, and refused targets show which errors also send a
 * report. The live cases build a chain of routers out of network namespaces, enter the source's
 * namespace and compare the probe's two reports, a quick estimate and then a precise count, with
 * the known length of the chain. They are skipped where such a topology can't be built. The final
 * case runs the probe through a context, which publishes the result in a process-wide variable.
 */
#include "net/p2p/icmp_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>

#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/child_process.h"
#include "tests/support/network_topology.h"

namespace halvo::test::p2p {
namespace {

using knet::p2p::ICMPClient;
namespace error = knet::p2p::error;

// The reports of one probe, waited for by the test thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int64_t>> seen;

    // The closure keeps a bare pointer to this object, so a Reports has to outlive the probe it is
    // given to. The tests declare it before the probe, which makes the probe go first at scope
    // end.
    ICMPClient::Callback callback() {
        return [this](int ttl, int64_t delay) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(ttl, delay);
            changed.notify_all();
        };
    }
    // Returns true once at least count reports are in, so a test that needs an exact number has to
    // check the size itself. On a timeout it returns false instead of hanging the run.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return seen.size() >= count; });
    }
    // Hands out a copy made under the lock, so a late report can't change the list while a test
    // examines it.
    std::vector<std::pair<int, int64_t>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

// An IPv4 datagram carrying `icmp` with remaining TTL `ttl`.
std::vector<uint8_t> datagram(int ttl, const std::vector<uint8_t>& icmp) {
    std::vector<uint8_t> p(20 + icmp.size(), 0);
    // 0x45 is version 4 with a header of 5 words, 5 * 4 = 20 bytes, which is why the ICMP part
    // starts at offset 20. Byte 8 is the TTL and byte 9 the protocol, 1 for ICMP. Length, checksum
    // and addresses stay zero, so the readers have to cope without them.
    p[0] = 0x45;
    p[8] = uint8_t(ttl);
    p[9] = 1;
    std::copy(icmp.begin(), icmp.end(), p.begin() + 20);
    return p;
}

// Takes the bytes from the probe's own request builder, with timestamp 1234, and then overwrites
// the type: 8 is an echo request, 0 an echo reply. Identifier and sequence therefore lie where the
// probe puts them.
std::vector<uint8_t> echo(int type, int id, int seq) {
    uint8_t request[12];
    ICMPClient::buildEchoRequest(request, id, seq, 1234);
    std::vector<uint8_t> v(request, request + 12);
    v[0] = uint8_t(type);
    while (v.size() < 12) v.push_back(0);
    return v;
}

// The sender's initial TTL is taken to be the smallest of 32, 64, 128 and 255 that is not below
// the remaining one. So 57 gives 64 - 57 = 7 and 129 gives 255 - 129 = 126, while a value equal to
// one of the four gives 0.
TEST(IcmpClientReaders, RemainingTtlGivesTheHops) {
    const struct {
        int remaining;
        int hops;
    } rows[] = {{57, 7}, {128, 0}, {129, 126}, {32, 0}, {1, 31}, {64, 0}, {255, 0}, {200, 55}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.remaining);
        EXPECT_EQ(ICMPClient::hopsFromRemainingTtl(r.remaining), r.hops);
    }
}

TEST(IcmpClientReaders, RepliesAreTiedToTheirRequests) {
    ICMPClient::Reply r;
    // An echo reply: its identifier and sequence and the echoed timestamp.
    auto reply = datagram(57, echo(0, 5, 6));
    ASSERT_TRUE(ICMPClient::readReply(reply.data(), int(reply.size()), &r));
    EXPECT_EQ(r.remainingTtl, 57);
    EXPECT_EQ(r.icmpType, 0);
    EXPECT_EQ(r.timestamp, 1234u);
    auto again = datagram(57, echo(0, 5, 6));
    ICMPClient::Reply same;
    ASSERT_TRUE(ICMPClient::readReply(again.data(), int(again.size()), &same));
    EXPECT_EQ(r.request, same.request);
    auto other = datagram(57, echo(0, 5, 7));
    ASSERT_TRUE(ICMPClient::readReply(other.data(), int(other.size()), &same));
    // One step in the sequence number is enough to make another request, so a late answer to an
    // earlier probe is not taken for the current one.
    EXPECT_NE(r.request, same.request);

    // A router's time-exceeded quotes the request's header.
    std::vector<uint8_t> exceeded = {11, 0, 0, 0, 0, 0, 0, 0};
    // The quoted request has TTL 1, as it would when a router drops it. Its first 28 bytes are the
    // 20 byte IP header and the 8 byte ICMP header, which holds identifier and sequence but not
    // the timestamp.
    auto quotedRequest = datagram(1, echo(8, 5, 6));
    exceeded.insert(exceeded.end(), quotedRequest.begin(), quotedRequest.begin() + 28);
    auto te = datagram(63, exceeded);
    ASSERT_TRUE(ICMPClient::readReply(te.data(), int(te.size()), &same));
    EXPECT_EQ(same.icmpType, 11);
    EXPECT_EQ(same.request, r.request);

    // Shorter than 32 bytes, or a quote of something else: nothing to match.
    EXPECT_FALSE(ICMPClient::readReply(reply.data(), 31, &same));
    // These 12 bytes make a datagram of exactly 32, so the length check passes. The quote is all
    // zeros, hence the reply is read but its request is -1, which ties it to nothing.
    std::vector<uint8_t> bare = {11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto unquoted = datagram(63, bare);
    ASSERT_TRUE(ICMPClient::readReply(unquoted.data(), int(unquoted.size()), &same));
    EXPECT_EQ(same.request, -1);
}

TEST(IcmpClient, RefusedTargets) {
    Reports reports;
    auto probe = ICMPClient::create();
    EXPECT_EQ(probe->quickGetTtl("300.1.1.1", reports.callback()), error::kTtlBadTarget);
    EXPECT_EQ(probe->quickGetTtl("10.0.0.1", nullptr), error::kTtlBadTarget);
    EXPECT_EQ(probe->quickGetTtl("host.example", reports.callback()), error::kTtlBadTarget);
    EXPECT_TRUE(reports.all().empty());
    // An empty target differs from the refusals above: besides the error code it sends one failure
    // report and leaves the probe in the Failed state.
    EXPECT_EQ(probe->quickGetTtl("", reports.callback()), error::kTtlBadTarget);
    ASSERT_EQ(reports.all().size(), 1u);
    EXPECT_EQ(reports.all()[0], std::make_pair(-1, int64_t(-1)));
    EXPECT_EQ(probe->stateNow(), ICMPClient::Failed);
    EXPECT_EQ(probe->openQuickSocket(""), error::kTtlNoQuickTarget);
}

// The hop number of the target in `traceroute -I -n` output (its last line).
int tracerouteHops(const std::string& out) {
    // Stays -1 if no line starts with a number. The heading line starts with a word and is passed
    // over, and each later match replaces the earlier one.
    int last = -1;
    std::regex line(R"(^\s*(\d+)\s+\S)");
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) last = std::stoi(m[1]);
    }
    return last;
}

// The parameter is the number of routers between source and target.
class IcmpChain : public ::testing::TestWithParam<int> {};

TEST_P(IcmpChain, QuickEstimateThenTheHopCountTracerouteShows) {
    NetworkTopology net;
    const std::string dst = net.buildChain(GetParam());
    if (!net.ok()) GTEST_SKIP() << net.why();
    const CommandResult trace = net.exec("src", {"traceroute", "-I", "-n", "-q", "1", dst});
    ASSERT_EQ(trace.exitCode, 0) << trace.err;
    const int expected = tracerouteHops(trace.out);
    // The target counts as a hop itself, so 2 routers give 3. Checking traceroute first separates
    // a badly built chain from a wrong probe.
    ASSERT_EQ(expected, GetParam() + 1) << trace.out;

    // A flood of somebody else's echo requests and replies beside the probe.
    ChildProcess flood;
    ASSERT_TRUE(flood.start(net.inside("src", {"ping", "-f", "-q", "-w", "120", dst})));

    // A socket belongs to the namespace its thread is in when it is opened, so the thread has to
    // move before the probe starts.
    EnterNamespace in(net.nsName("src"));
    ASSERT_TRUE(in.ok());
    Reports reports;
    auto probe = ICMPClient::create();
    ASSERT_EQ(probe->quickGetTtl(dst, reports.callback()), 0);
    ASSERT_TRUE(reports.waitFor(2));
    const auto seen = reports.all();
    EXPECT_EQ(seen[0].first, expected);
    EXPECT_GE(seen[0].second, 0);
    EXPECT_EQ(seen[1].first, expected);
    EXPECT_EQ(probe->stateNow(), ICMPClient::Done);
}

INSTANTIATE_TEST_SUITE_P(Routers, IcmpChain, ::testing::Values(0, 1, 2, 3));

// A target whose initial TTL is not one the estimate assumes: the quick
// estimate is off and the precise phase walks down (target answers) or up
// (routers answer) to the count.
TEST(IcmpClient, PreciseCountMendsAWrongEstimate) {
    const struct {
        int initialTtl;
        int estimate;  // the first report: 3 routers, so remaining = initial - 3
    } rows[] = {{60, 8}, {34, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.initialTtl);
        NetworkTopology net;
        const std::string dst = net.buildChain(3);
        if (!net.ok()) GTEST_SKIP() << net.why();
        ASSERT_EQ(net.exec("dst", {"sysctl", "-q", "-w", "net.ipv4.ip_default_ttl=" + std::to_string(row.initialTtl)})
                      .exitCode,
                  0);
        EnterNamespace in(net.nsName("src"));
        ASSERT_TRUE(in.ok());
        Reports reports;
        auto probe = ICMPClient::create();
        ASSERT_EQ(probe->quickGetTtl(dst, reports.callback()), 0);
        ASSERT_TRUE(reports.waitFor(2));
        const auto seen = reports.all();
        // With 3 routers an initial TTL of 60 arrives as 57, read as 64 - 57 = 7 routers, plus the
        // target makes 8. From 34 it arrives as 31, so 32 - 31 = 1, plus one makes 2.
        EXPECT_EQ(seen[0].first, row.estimate);
        EXPECT_EQ(seen[1].first, 4);
    }
}

TEST(IcmpClient, SilentTargetReportsFailureOnce) {
    NetworkTopology net;
    const std::string dst = net.buildChain(1);
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_TRUE(net.nft("dst", R"(
table inet f {
    chain in {
        type filter hook input priority 0;
        icmp type echo-request drop
    }
}
)"))
        << net.why();
    EnterNamespace in(net.nsName("src"));
    ASSERT_TRUE(in.ok());
    Reports reports;
    auto probe = ICMPClient::create();
    ASSERT_EQ(probe->quickGetTtl(dst, reports.callback()), 0);
    ASSERT_TRUE(reports.waitFor(1));
    // Letting the probe go before reading the list means a second report sent during its teardown
    // would be counted too.
    probe.reset();
    const auto seen = reports.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(-1, int64_t(-1)));
}

TEST(IcmpClient, TheContextProbesTheAddressItsStunServiceLearnt) {
    NetworkTopology net;
    const std::string dst = net.buildChain(2);
    if (!net.ok()) GTEST_SKIP() << net.why();
    EnterNamespace in(net.nsName("src"));
    ASSERT_TRUE(in.ok());
    auto factory = std::make_shared<ScriptedFactory>();
    knet::p2p::P2PContext context(factory);
    ASSERT_EQ(context.setClientId({"client-1", "Surveillance", "Quorvex", "1.0.0", "", "", "", "", ""}), nullptr);
    knet::p2p::P2PServerInfo server;
    server.token = "tok";
    server.cloudService = "service.smbCloud";
    context.setServerInfo(server);
    auto stun = std::make_shared<ScriptedStun>();
    stun->address = dst;
    factory->stun = stun;
    knet::p2p::P2PParams params;
    params.iServiceType = 2;
    params.iP2PVerID = 3;
    int id = -1;
    ASSERT_EQ(context.createService(params, &id), nullptr);
    // The probe reports twice (estimate, then the precise count): both 3.
    ASSERT_TRUE(eventually([&] {
        // The test's own loop drives the context. The hop count alone would be met by the estimate
        // already, so the wait also asks for the state and an empty queue.
        context.process();
        return context.ttlStateNow() == 2 && context.pendingMessages() == 0 && knet::p2p::wanTtl.load() == 3;
    }));
    EXPECT_EQ(context.ttlNow(), 3);
    context.stop();
    // The hop count is process-wide: leave none behind for the punching tests that run later.
    knet::p2p::wanTtl = 0;
}

}  // namespace
}  // namespace halvo::test::p2p
