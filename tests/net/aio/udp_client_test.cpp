/*
 * Checks UDPClient against real sockets on loopback: echo through socat, a send queue under
 * pressure, peer matching, sockets handed in and out, and the error codes. Most receiving tests
 * build the client with recordingClient, let a DatagramRecorder gather what the callbacks deliver,
 * and wait on that recorder before looking at results. contextOf reaches the manager's side of a
 * client, to inspect its descriptor, timer and queue or to see whether the client is still
 * registered. Tests that need sends to wait run in a network namespace with a tiny send buffer,
 * and are skipped where that cannot be set up.
 */
#include "net/aio/udp_client.h"

#include <gtest/gtest.h>

#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_set>

#include "net/aio/aio_error.h"
#include "net/aio/udp_context.h"
#include "net/aio/udp_error.h"
#include "net/aio/udp_manager.h"
#include "tests/net/aio/udp_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::DatagramRecorder;
using halvo::test::PlainUdpSocket;
using halvo::test::SocatEcho;
using halvo::test::ThreadInNetworkNamespace;
using knet::aio::InstanceContext;
using knet::aio::RunnerOptions;
using knet::aio::UDPClient;
using knet::aio::UDPContext;
using knet::aio::UDPManager;
namespace error = knet::aio::error;

const RunnerOptions kSignal{"signal", 64};

// Gives null when the manager holds no context for this client, which is how the tests recognise a
// client that has been closed. The static cast relies on UDPManager keeping UDPContext objects
// only.
std::shared_ptr<UDPContext> contextOf(const UDPClient& client) {
    return std::static_pointer_cast<UDPContext>(UDPManager::instance().findContext(&client));
}

// A client whose onReceive tells the recorder who sent each datagram.
std::shared_ptr<UDPClient> recordingClient(DatagramRecorder& recorder) {
    auto client = UDPClient::create(kSignal);
    UDPClient* raw = client.get();
    // The recorder is used by the client's callbacks, so it has to outlive the client: declare it
    // first. The raw pointer keeps the recorder from owning the client and prolonging its life.
    recorder.sender = [raw] { return std::make_pair(raw->lastPeerAddress(), raw->lastPeerPort()); };
    client->setCallbacks(recorder.callbacks());
    return client;
}

// Sizes 1 and 65507 first, then spread over 1..65507; content from the seed.
std::vector<std::string> datagramsOfSeed(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> size(1, UDPClient::kMaxDatagram);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        // The first two sizes are fixed so that both limits are covered whatever the seed; the
        // same seed always rebuilds the same list.
        const int n = i == 0 ? 1 : i == 1 ? UDPClient::kMaxDatagram : size(rng);
        std::string d(static_cast<size_t>(n), '\0');
        for (auto& c : d) c = static_cast<char>(rng());
        out.push_back(std::move(d));
    }
    return out;
}

// Asks for the descriptor's flags, which changes nothing and fails when the number is not open.
bool descriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// --- Echo through socat --------------------------------------------------

struct EchoCase {
    const char* name;
    // Run in a namespace with a rate-limited loopback and a send buffer of
    // the system's minimum, so that sends meet EAGAIN and wait in the queue.
    bool smallSendBuffer;
};

class UdpEchoTest : public testing::TestWithParam<EchoCase> {};

TEST_P(UdpEchoTest, ThousandDatagramsComeBackWhole) {
    std::unique_ptr<ThreadInNetworkNamespace> ns;
    if (GetParam().smallSendBuffer) {
        // Comes before any socket of this test is opened, since a socket stays in the network
        // namespace it was created in.
        ns = std::make_unique<ThreadInNetworkNamespace>();
        if (!ns->ok()) GTEST_SKIP() << ns->why();
    }
    SocatEcho socat;
    if (!socat.start(halvo::test::freePort(true))) GTEST_SKIP() << "socat did not start";

    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> sent = datagramsOfSeed(seed, 1000);

    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("127.0.0.1", socat.port()), nullptr);
    if (GetParam().smallSendBuffer) {
        const int tiny = 1;
        // The system raises a request of 1 byte to its own minimum. This has to follow init,
        // because there is no socket to set an option on before it.
        ASSERT_EQ(client->setSockOpt(SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), nullptr);
    }
    // 0 stops the read timer, so a slow stretch of the echo is not reported as a timeout and the
    // error list can be expected to stay empty.
    client->setReadTimeout(0);

    // A window of bytes in flight keeps every receive buffer on the way
    // from overflowing; socat answers each datagram from its own process,
    // so answers may come back in another order.
    constexpr size_t kWindowBytes = 256 * 1024;
    // A multiset, because short random datagrams can be equal: with a one-byte datagram sent
    // twice, two answers are due, and erasing by iterator below removes one copy at a time.
    std::unordered_multiset<std::string> pending;
    size_t inFlight = 0, next = 0, queued = 0, matched = 0, unexpected = 0;
    while (matched + unexpected < sent.size()) {
        // Fills the window before waiting. The window is 262144 bytes, so four datagrams of 65507
        // (262028 together) fit and a fifth waits for an answer. The test for an empty window
        // means that at least one datagram is out before the wait below.
        while (next < sent.size() &&
               (inFlight == 0 || inFlight + sent[next].size() <= kWindowBytes)) {
            auto r = client->send(sent[next].data(), static_cast<int>(sent[next].size()));
            ASSERT_FALSE(r.failed()) << "datagram " << next << " error " << r.code();
            // A count of 0 means the datagram was queued instead of sent at once. No datagram here
            // is empty, so 0 cannot be a byte count.
            if (r.count() == 0) ++queued;
            pending.insert(sent[next]);
            inFlight += sent[next].size();
            ++next;
        }
        // The recorder keeps everything it has received, so the answers already judged are the
        // first seen entries. With 10 judged, the wait is for an 11th and the loop below starts at
        // index 10, taking in whatever else came meanwhile.
        const size_t seen = matched + unexpected;
        ASSERT_TRUE(recorder.waitDatagrams(seen + 1)) << "after " << seen << " answers";
        const auto all = recorder.datagrams();
        for (size_t i = seen; i < all.size(); ++i) {
            auto it = pending.find(all[i].bytes);
            if (it == pending.end()) {
                ++unexpected;
                ADD_FAILURE() << "unexpected datagram of " << all[i].bytes.size()
                              << " bytes from port " << all[i].senderPort;
                // Nothing leaves pending or inFlight, as it is unknown which datagram this was
                // meant to be. It still counts towards the end of the outer loop.
                continue;
            }
            inFlight -= it->size();
            pending.erase(it);
            ++matched;
        }
    }
    EXPECT_EQ(matched, sent.size());
    EXPECT_EQ(unexpected, 0u) << "datagrams that were cut, joined or changed";
    EXPECT_EQ(recorder.unterminated(), 0);
    EXPECT_TRUE(recorder.errors().empty());
    if (GetParam().smallSendBuffer) {
        // Without this the case could pass with the queue never used, for example if the loopback
        // were fast enough to take every send directly.
        EXPECT_GT(queued, 0u) << "no send met a full socket buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(Socat, UdpEchoTest,
                         testing::Values(EchoCase{"Loopback", false},
                                         EchoCase{"SmallSendBuffer", true}),
                         [](const testing::TestParamInfo<EchoCase>& i) {
                             return std::string(i.param.name);
                         });

// --- Queue order ----------------------------------------------------------

// A client whose socket send buffer is the system's minimum, in a namespace
// with a rate-limited loopback, so that sends meet EAGAIN and wait in the
// queue; a receiver of the test's own takes what leaves, in order.
class UdpQueueTest : public testing::Test {
protected:
    // Sizes of the numbered datagrams, and the most bytes sent in all (what
    // the receiver's buffer holds while the test thread sends).
    static constexpr int kMinBytes = 4;
    static constexpr int kMaxBytes = 30000;
    static constexpr size_t kMaxTotalBytes = 12 * 1024 * 1024;

    // The namespace is entered before the receiver and the client open their sockets, so that both
    // live in it. A skip or failure here keeps the test body from running, but TearDown still
    // runs.
    void SetUp() override {
        ns_ = std::make_unique<ThreadInNetworkNamespace>();
        if (!ns_->ok()) GTEST_SKIP() << ns_->why();
        receiver_ = std::make_unique<PlainUdpSocket>("127.0.0.1", 16 * 1024 * 1024);
        client_ = recordingClient(recorder_);
        ASSERT_EQ(client_->init("127.0.0.1", receiver_->port()), nullptr);
        const int tiny = 1;
        ASSERT_EQ(client_->setSockOpt(SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny), nullptr);
        client_->setReadTimeout(0);
    }
    void TearDown() override {
        // The client is null when SetUp skipped before creating it.
        if (client_) client_->close();
    }

    // Sends the next datagram, its number in its first bytes; true while
    // the total stays below kMaxTotalBytes.
    bool sendNumbered(knet::aio::CountResult& result) {
        const int i = static_cast<int>(sent_.size());
        std::string d(static_cast<size_t>(size_(rng_)), static_cast<char>('a' + i % 26));
        // The number takes four bytes, which is why kMinBytes is 4: a datagram of the smallest
        // size is just its number.
        std::memcpy(d.data(), &i, sizeof i);
        result = client_->send(d.data(), static_cast<int>(d.size()));
        sentBytes_ += d.size();
        // Recorded whether or not the send succeeded. A caller that expects a refusal must take
        // the entry out again, or expectArrivedInOrder will wait for a datagram that never left.
        sent_.push_back(std::move(d));
        // Judged after the send, so the total can end up to one datagram (less than 30000 bytes)
        // past the limit. That still leaves almost 4 MiB between it and the 16 MiB asked for the
        // receiver.
        return sentBytes_ < kMaxTotalBytes;
    }

    // Every datagram sent came to the receiver whole and in order.
    void expectArrivedInOrder() {
        // Nothing is read until all sending is done, so until then the receiver's socket holds
        // what has arrived. A failed ASSERT leaves only this helper, and the caller's later checks
        // still run.
        for (int i = 0; i < static_cast<int>(sent_.size()); ++i) {
            std::string got;
            ASSERT_TRUE(receiver_->receive(got)) << "datagram " << i << " never came";
            int index = -1;
            ASSERT_GE(got.size(), sizeof index);
            std::memcpy(&index, got.data(), sizeof index);
            ASSERT_EQ(index, i) << "out of order";
            EXPECT_EQ(got, sent_[static_cast<size_t>(i)]);
        }
    }

    const uint32_t seed_ = halvo::test::testSeed();
    // Lives as long as the fixture, so each failure reported on the test thread names the seed. It
    // is built from seed_ and must stay declared after it.
    const testing::ScopedTrace trace_{__FILE__, __LINE__, "seed " + std::to_string(seed_)};
    std::mt19937 rng_{seed_};
    std::uniform_int_distribution<int> size_{kMinBytes, kMaxBytes};
    std::unique_ptr<ThreadInNetworkNamespace> ns_;
    std::unique_ptr<PlainUdpSocket> receiver_;
    DatagramRecorder recorder_;
    // Declared after the recorder, so that it goes first.
    std::shared_ptr<UDPClient> client_;
    std::vector<std::string> sent_;
    size_t sentBytes_ = 0;
};

TEST_F(UdpQueueTest, QueuedDatagramsLeaveWholeAndInOrder) {
    // At least this many; more while none has had to wait, up to a total the
    // receiver's buffer holds. A send may go out at once even after others
    // waited (the queue may have drained in between): whether one overtook
    // the queue shows in the order they arrive.
    constexpr size_t kCount = 300;
    int queued = 0;
    bool room = true;
    // The first 300 fit whatever the seed: 300 times 30000 is 9000000 bytes, below the 12582912 of
    // kMaxTotalBytes. Past 300, the loop goes on only while no send has been queued and there is
    // room.
    while (sent_.size() < kCount || (queued == 0 && room)) {
        knet::aio::CountResult r = knet::aio::CountResult::ok(0);
        room = sendNumbered(r);
        // sendNumbered has already appended the datagram, so its number is the size less one.
        ASSERT_FALSE(r.failed()) << "datagram " << sent_.size() - 1 << " error " << r.code();
        if (r.count() == 0) ++queued;
    }
    EXPECT_GT(queued, 0) << "no send met a full socket buffer";
    expectArrivedInOrder();
}

TEST_F(UdpQueueTest, OversizedDatagramIsRefusedAtOnceWhileOthersWait) {
    auto context = contextOf(*client_);
    ASSERT_NE(context, nullptr);
    bool refusedWhileQueued = false;
    bool room = true;
    while (!refusedWhileQueued && room) {
        knet::aio::CountResult r = knet::aio::CountResult::ok(0);
        room = sendNumbered(r);
        ASSERT_FALSE(r.failed()) << "datagram " << sent_.size() - 1 << " error " << r.code();
        // Only a send that was queued can lead to the state this test needs.
        if (r.count() != 0) continue;
        // Holding the client's mutex keeps the resend timer from draining
        // the queue while the oversized datagrams are offered.
        std::lock_guard<std::recursive_mutex> hold(client_->mutex());
        {
            std::lock_guard<std::mutex> lock(context->sendMutex);
            // The queue may have drained between the send and the taking of the client's mutex, in
            // which case another datagram is tried. sendMutex is let go at the end of this block,
            // before the sends below, while the client's mutex stays held; being recursive, it can
            // be locked again on this thread.
            if (!context->sendBuffer || context->sendBuffer->readable() == 0) continue;
        }
        // One length just past the limit, 65508, and one well past it. Both must be refused
        // although the queue has something in it, where a datagram that is merely early would be
        // stored to wait.
        for (const size_t length : {size_t{UDPClient::kMaxDatagram} + 1, size_t{70000}}) {
            const std::string big(length, 'o');
            EXPECT_EQ(client_->send(big.data(), static_cast<int>(big.size())).code(),
                      error::kSendRefused)
                << length << " bytes";
        }
        // And those queued behind them leave too.
        for (int i = 0; i < 3; ++i) {
            // The return value is ignored: three more datagrams add less than 90000 bytes. Only an
            // error fails the check, so being queued (count 0) is accepted.
            sendNumbered(r);
            ASSERT_EQ(r.code(), 0) << "datagram " << sent_.size() - 1;
        }
        refusedWhileQueued = true;
    }
    ASSERT_TRUE(refusedWhileQueued) << "no send met a full socket buffer";
    // The datagrams that waited still leave, and the client stays.
    expectArrivedInOrder();
    // The refusals were answered through the return value of send alone; none may also reach the
    // error callback.
    EXPECT_TRUE(recorder_.errors().empty());
    EXPECT_NE(contextOf(*client_), nullptr) << "the client was closed";
}

// While the queue cannot drain, it fills up to its maximum: the send that
// would pass it is refused with its own code and stores nothing, and the
// datagrams queued before it still leave, in order, the client kept.
TEST_F(UdpQueueTest, FullQueueRefusesTheDatagramThatWouldPassItsMaximum) {
    auto context = contextOf(*client_);
    ASSERT_NE(context, nullptr);
    // Reads the queue under its own mutex and gives 0 when no buffer has been created yet, so it
    // can be called before the first datagram waits.
    const auto queuedBytes = [&context] {
        std::lock_guard<std::mutex> lock(context->sendMutex);
        return context->sendBuffer ? context->sendBuffer->readable() : int64_t{0};
    };
    bool refused = false;
    {
        // Holding the client's mutex keeps the resend timer from draining
        // the queue.
        std::lock_guard<std::recursive_mutex> hold(client_->mutex());
        bool room = true;
        while (!refused && room) {
            // Taken before the send, so that a refusal can be shown to leave the queue's size as
            // it was.
            const int64_t before = queuedBytes();
            knet::aio::CountResult r = knet::aio::CountResult::ok(0);
            room = sendNumbered(r);
            if (!r.failed()) continue;
            ASSERT_EQ(r.code(), error::udp::kQueueFull) << "datagram " << sent_.size() - 1;
            EXPECT_EQ(queuedBytes(), before) << "a refused datagram is not queued";
            // Guards against refusing too early: what was queued plus the refused payload must
            // come to more than the maximum less 64 bytes. A refusal when the two add up to 100
            // bytes below the maximum would fail here.
            EXPECT_GT(before + static_cast<int64_t>(sent_.back().size()),
                      int64_t{UDPManager::kQueueMaxBytes} - 64);
            // The refused datagram will never arrive, so it is removed from the list that
            // expectArrivedInOrder walks. It was the last one, so the numbering keeps no gap.
            sentBytes_ -= sent_.back().size();
            sent_.pop_back();
            refused = true;
        }
    }
    // The loop also ends when kMaxTotalBytes has been spent, so the queue's maximum has to be
    // reachable within that total.
    ASSERT_TRUE(refused) << "the queue never filled";
    expectArrivedInOrder();
    EXPECT_TRUE(recorder_.errors().empty());
    EXPECT_NE(contextOf(*client_), nullptr) << "the client was closed";
}

// --- Peers ----------------------------------------------------------------

TEST(UdpPeerTest, StrangerDatagramIsNotDelivered) {
    PlainUdpSocket peer, stranger, own;
    const int ownPort = own.port();
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    halvo::test::LogCapture log;
    ASSERT_EQ(client->attachAndBind("127.0.0.1", peer.port(), own.release()), nullptr);

    // The stranger sends first. Both datagrams go into the same socket in order, so once the
    // peer's has been delivered the stranger's has already been dealt with, and no timed wait is
    // needed to show that it was dropped.
    ASSERT_TRUE(stranger.sendTo(ownPort, "from a stranger"));
    ASSERT_TRUE(peer.sendTo(ownPort, "from the peer"));
    ASSERT_TRUE(recorder.waitDatagrams(1));
    const auto seen = recorder.datagrams();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, "from the peer");
    EXPECT_EQ(seen[0].senderPort, peer.port());
    EXPECT_EQ(client->lastPeerPort(), peer.port());
    EXPECT_EQ(client->lastPeerAddress(), "127.0.0.1");
    // 15 is the length of the stranger's text, and the port is the stranger's: the drop leaves
    // this line in the log.
    EXPECT_NE(
        log.take().find("Recv trash data: 15 from 127.0.0.1:" + std::to_string(stranger.port())),
        std::string::npos);
}

TEST(UdpPeerTest, AcceptAnyPeerDeliversEverySenderAndNamesIt) {
    PlainUdpSocket peer, other, own;
    const int ownPort = own.port();
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    // Set before the socket is attached, so that the check further down shows the setting
    // surviving the attach.
    client->setAcceptAnyPeer(true);
    ASSERT_EQ(client->attachAndBind("127.0.0.1", peer.port(), own.release()), nullptr);
    // attachAndBind does not change the switch.
    EXPECT_TRUE(client->acceptsAnyPeer());

    ASSERT_TRUE(other.sendTo(ownPort, "one"));
    // Waiting for the first datagram before sending the second fixes their places, so index 0 and
    // index 1 can be checked by name.
    ASSERT_TRUE(recorder.waitDatagrams(1));
    ASSERT_TRUE(peer.sendTo(ownPort, "two"));
    ASSERT_TRUE(recorder.waitDatagrams(2));
    const auto seen = recorder.datagrams();
    EXPECT_EQ(seen[0].bytes, "one");
    EXPECT_EQ(seen[0].senderPort, other.port());
    EXPECT_EQ(seen[1].bytes, "two");
    EXPECT_EQ(seen[1].senderPort, peer.port());

    // reset drops the switch and the peers: the next sender is a stranger.
    client->reset(false);
    EXPECT_FALSE(client->acceptsAnyPeer());
    EXPECT_TRUE(client->peers().empty());
}

struct KnownPeerCase {
    const char* name;
    std::string peer;
    int peerPort;
    std::string sender;
    int senderPort;
    bool known;
};

class UdpKnownPeerTest : public testing::TestWithParam<KnownPeerCase> {};

TEST_P(UdpKnownPeerTest, MatchesAddressAndPort) {
    const KnownPeerCase& c = GetParam();
    auto client = UDPClient::create(kSignal);
    client->setPeer(c.peer, c.peerPort, true);
    // isKnownPeer does more than answer: on a match it stores the sender as the last peer. Without
    // a match the initial values, an empty address and port -1, stay in place. No socket is needed
    // for this.
    EXPECT_EQ(client->isKnownPeer(c.sender, c.senderPort), c.known);
    EXPECT_EQ(client->lastPeerAddress(), c.known ? c.sender : "");
    EXPECT_EQ(client->lastPeerPort(), c.known ? c.senderPort : -1);
}

// The longer spelling of the IPv6 loopback matches the short one, so addresses are compared by
// value and not as text. Port -1 is tried against 65535 because the two are equal once cut to 16
// bits; they must not match.
INSTANTIATE_TEST_SUITE_P(
    Table, UdpKnownPeerTest,
    testing::Values(
        KnownPeerCase{"SameAddressAndPort", "10.0.0.1", 5000, "10.0.0.1", 5000, true},
        KnownPeerCase{"OtherPort", "10.0.0.1", 5000, "10.0.0.1", 5001, false},
        KnownPeerCase{"OtherAddress", "10.0.0.1", 5000, "10.0.0.2", 5000, false},
        KnownPeerCase{"PortMinusOneNeverMatches", "10.0.0.1", -1, "10.0.0.1", 65535, false},
        KnownPeerCase{"IPv6WrittenLonger", "0:0:0:0:0:0:0:1", 7, "::1", 7, true},
        KnownPeerCase{"IPv6Other", "::1", 7, "::2", 7, false},
        KnownPeerCase{"HostNameIsNoMatchForItsAddress", "localhost", 7, "127.0.0.1", 7, false}),
    [](const testing::TestParamInfo<KnownPeerCase>& i) { return std::string(i.param.name); });

TEST(UdpPeerTest, PeerListFollowsSetPeerAndInit) {
    PlainUdpSocket first, second;
    auto client = UDPClient::create(kSignal);
    ASSERT_EQ(client->init("127.0.0.1", first.port()), nullptr);
    // With false the peer given to init stays in the list and this one joins it, which makes two.
    client->setPeer("127.0.0.1", second.port(), false);
    client->setPeer("127.0.0.1", second.port(), false);  // not added twice
    ASSERT_EQ(client->peers().size(), 2u);
    EXPECT_TRUE(client->isKnownPeer("127.0.0.1", first.port()));
    // Sending goes to the peer set last.
    ASSERT_EQ(client->send("x", 1).count(), 1);
    std::string got;
    EXPECT_TRUE(second.receive(got));
    EXPECT_EQ(got, "x");
    // A second init starts a new list.
    ASSERT_EQ(client->init("127.0.0.1", first.port()), nullptr);
    ASSERT_EQ(client->peers().size(), 1u);
    EXPECT_FALSE(client->isKnownPeer("127.0.0.1", second.port()));
}

TEST(UdpPeerTest, IPv6PeerRoundTrip) {
    PlainUdpSocket peer("::1");
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("::1", peer.port()), nullptr);
    // The client was given no local port, so the peer learns where to answer from the datagram it
    // receives.
    ASSERT_EQ(client->send("over six", 8).count(), 8);
    std::string got;
    int from = -1;
    ASSERT_TRUE(peer.receive(got, &from));
    EXPECT_EQ(got, "over six");
    ASSERT_TRUE(peer.sendTo(from, "back"));
    ASSERT_TRUE(recorder.waitDatagrams(1));
    EXPECT_EQ(recorder.datagrams()[0].bytes, "back");
    EXPECT_EQ(recorder.datagrams()[0].sender, "::1");
    // An IPv6 datagram carries 20 bytes more than an IPv4 one, and no more.
    const std::string largest(65527, 'L');
    // The 16-bit UDP length covers the 8-byte header too, which leaves 65535 - 8 = 65527 for the
    // payload. Over IPv4 the 20-byte IP header also counts within 65535, hence 65507 there.
    ASSERT_EQ(client->send(largest.data(), static_cast<int>(largest.size())).count(), 65527);
    ASSERT_TRUE(peer.receive(got));
    EXPECT_EQ(got, largest);
    const std::string tooLong(65528, 'T');
    EXPECT_EQ(client->send(tooLong.data(), static_cast<int>(tooLong.size())).code(),
              error::kSendRefused);
}

// --- Sockets handed in and out -------------------------------------------

TEST(UdpSocketTest, DetachedSocketOutlivesTheClient) {
    PlainUdpSocket peer;
    auto client = UDPClient::create(kSignal);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    EXPECT_TRUE(client->hasSocket());
    auto detached = client->detachSocket();
    ASSERT_FALSE(detached.failed());
    const int fd = detached.count();
    EXPECT_FALSE(client->hasSocket());
    // With the descriptor gone, a second detach and a send both report the missing socket.
    EXPECT_EQ(client->detachSocket().code(), error::kNoSocket);
    EXPECT_EQ(client->send("x", 1).code(), error::kNoSocket);
    client->close();
    // Closing and then destroying the client covers both points at which it might still close a
    // descriptor it has given away.
    client.reset();

    ASSERT_TRUE(descriptorOpen(fd));
    // The new owner can use it.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(peer.port()));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(sendto(fd, "kept", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    std::string got;
    EXPECT_TRUE(peer.receive(got));
    EXPECT_EQ(got, "kept");
    ::close(fd);
}

TEST(UdpSocketTest, DetachedSocketIsNoLongerRead) {
    PlainUdpSocket peer;
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    // Sent only so that the peer learns the client's port; the client then has to be detached
    // before the peer answers.
    ASSERT_EQ(client->send("hello", 5).count(), 5);
    std::string got;
    int clientPort = -1;
    ASSERT_TRUE(peer.receive(got, &clientPort));
    const int fd = client->detachSocket().count();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(peer.sendTo(clientPort, "for the new owner"));
    // The new owner reads it; the client never saw it.
    pollfd p{fd, POLLIN, 0};
    // poll waits for the datagram without taking it. If the client were still reading, it could
    // take the datagram first and this wait would run out.
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char buffer[64];
    // 17 is the length of the peer's text, so the datagram is there whole.
    EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), 17);
    EXPECT_EQ(recorder.count(), 0u);
    ::close(fd);
}

TEST(UdpSocketTest, BindAfterADetachOpensANewSocketThatReadsAndSends) {
    PlainUdpSocket peer;
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    const int detached = client->detachSocket().count();
    ASSERT_GE(detached, 0);

    ASSERT_EQ(client->bind("127.0.0.1", peer.port(), "", 0), nullptr);
    ASSERT_TRUE(client->hasSocket());
    // The detached descriptor is kept open until the end of the test, so the system cannot give
    // its number to the new socket and a differing number proves there is a second one.
    EXPECT_NE(contextOf(*client)->fd, detached);
    ASSERT_EQ(client->send("again", 5).count(), 5);
    std::string got;
    int clientPort = -1;
    ASSERT_TRUE(peer.receive(got, &clientPort));
    EXPECT_EQ(got, "again");
    ASSERT_TRUE(peer.sendTo(clientPort, "answer"));
    ASSERT_TRUE(recorder.waitDatagrams(1)) << testing::PrintToString(recorder.errors());
    EXPECT_EQ(recorder.datagrams().at(0).bytes, "answer");
    ::close(detached);
}

TEST(UdpSocketTest, AttachAndBindUsesTheGivenSocketOrOpensOne) {
    PlainUdpSocket peer, own;
    const int ownPort = own.port();
    const int fd = own.release();
    auto adopted = UDPClient::create(kSignal);
    ASSERT_EQ(adopted->attachAndBind("127.0.0.1", peer.port(), fd), nullptr);
    ASSERT_EQ(adopted->send("a", 1).count(), 1);
    std::string got;
    int from = -1;
    ASSERT_TRUE(peer.receive(got, &from));
    // The peer sees the port that the handed-over socket was bound to, so the datagram left
    // through that socket and not through a new one.
    EXPECT_EQ(from, ownPort);
    EXPECT_EQ(contextOf(*adopted)->fd, fd);

    auto fresh = UDPClient::create(kSignal);
    ASSERT_EQ(fresh->attachAndBind("127.0.0.1", peer.port(), -1), nullptr);
    EXPECT_TRUE(fresh->hasSocket());
    ASSERT_EQ(fresh->send("b", 1).count(), 1);
    ASSERT_TRUE(peer.receive(got, &from));
    // The first client still holds ownPort, so the socket opened for -1 shows another port.
    EXPECT_NE(from, ownPort);
}

// Ways of handing a bound client the socket it already holds.
struct AdoptAgainCase {
    const char* name;
    std::function<kutil::ErrorHolder(UDPClient&, int peerPort, int fd)> adopt;
};

// Found by the test framework through the argument's type. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const AdoptAgainCase& c, std::ostream* os) { *os << c.name; }

class UdpAdoptAgainTest : public testing::TestWithParam<AdoptAgainCase> {};

TEST_P(UdpAdoptAgainTest, KeepsTheSocketOpenAndReading) {
    SocatEcho echo;
    if (!echo.start(halvo::test::freePort(true))) GTEST_SKIP() << "socat did not start";
    PlainUdpSocket own;
    const int fd = own.release();
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    client->setReadTimeout(0);
    ASSERT_EQ(client->attachAndBind("127.0.0.1", echo.port(), fd), nullptr);

    // The old and the new descriptor are the same number here. Replacing a socket by closing the
    // old one would close the very socket being handed in, and the next line would find it shut.
    ASSERT_EQ(GetParam().adopt(*client, echo.port(), fd), nullptr);
    EXPECT_TRUE(descriptorOpen(fd));
    EXPECT_EQ(contextOf(*client)->fd, fd);
    // The full round trip shows that the socket is still read after the second adoption, which an
    // open descriptor alone does not prove.
    ASSERT_EQ(client->send("again", 5).count(), 5);
    ASSERT_TRUE(recorder.waitDatagrams(1));
    EXPECT_EQ(recorder.datagrams()[0].bytes, "again");
    EXPECT_EQ(recorder.datagrams()[0].senderPort, echo.port());
    EXPECT_TRUE(recorder.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdpAdoptAgainTest,
    testing::Values(AdoptAgainCase{"AttachAndBind",
                                   [](UDPClient& c, int peerPort, int fd) {
                                       return c.attachAndBind("127.0.0.1", peerPort, fd);
                                   }},
                    AdoptAgainCase{"AttachSocketThenBind",
                                   [](UDPClient& c, int peerPort, int fd) {
                                       // Attaching names no peer, so bind has to follow to supply
                                       // it; an error from the first step is passed on as it is.
                                       if (auto e = c.attachSocket(fd)) return e;
                                       return c.bind("127.0.0.1", peerPort, "", 0);
                                   }}),
    [](const testing::TestParamInfo<AdoptAgainCase>& i) { return std::string(i.param.name); });

TEST(UdpSocketTest, SocketOptionsReachTheSocket) {
    auto client = UDPClient::create(kSignal);
    int ttl = 0;
    socklen_t length = sizeof ttl;
    // Asked before there is a socket. The option calls report this with kEventAdd, whereas send
    // and detachSocket use kNoSocket.
    EXPECT_EQ(kutil::errorCode(client->getSockOpt(IPPROTO_IP, IP_TTL, &ttl, &length)),
              error::kEventAdd);
    ASSERT_EQ(client->init("127.0.0.1", 9), nullptr);
    const int five = 5;
    ASSERT_EQ(client->setSockOpt(IPPROTO_IP, IP_TTL, &five, sizeof five), nullptr);
    ASSERT_EQ(client->getSockOpt(IPPROTO_IP, IP_TTL, &ttl, &length), nullptr);
    EXPECT_EQ(ttl, 5);
}

// --- Errors ---------------------------------------------------------------

struct BindCase {
    const char* name;
    std::string peer;
    std::string local;
    int localPort;
    int32_t code;
};

class UdpBindErrorTest : public testing::TestWithParam<BindCase> {};

TEST_P(UdpBindErrorTest, Refused) {
    const BindCase& c = GetParam();
    auto client = UDPClient::create(kSignal);
    EXPECT_EQ(kutil::errorCode(client->bind(c.peer, 9, c.local, c.localPort)), c.code);
    // A refused bind must not leave a socket behind, also when the failure comes as late as
    // binding the local address.
    EXPECT_FALSE(client->hasSocket());
}

// A host name is refused, as bind takes addresses only. Leaving out both peer and local address is
// refused too. The last local address is from a range reserved for documentation, so no interface
// should carry it.
INSTANTIATE_TEST_SUITE_P(
    Table, UdpBindErrorTest,
    testing::Values(BindCase{"PeerNotAnAddress", "camera.local", "", 0, error::kBadParameter},
                    BindCase{"NoPeerNoLocal", "", "", 0, error::kBadParameter},
                    BindCase{"LocalAddressNotOurs", "127.0.0.1", "192.0.2.1", 0,
                             error::udp::kBindFailed}),
    [](const testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

TEST(UdpErrorTest, BindOnAPortInUseFails) {
    // Keeps its port taken until the test ends, so the client's bind meets a port in use.
    PlainUdpSocket holder;
    auto client = UDPClient::create(kSignal);
    EXPECT_EQ(kutil::errorCode(client->bind("127.0.0.1", 9, "127.0.0.1", holder.port())),
              error::udp::kBindFailed);
}

TEST(UdpErrorTest, SendErrors) {
    auto client = UDPClient::create(kSignal);
    EXPECT_EQ(client->send("x", 1).code(), error::kNoSocket);
    ASSERT_EQ(client->init("127.0.0.1", 9), nullptr);
    // A null pointer with a length and a negative length are both refused by return value.
    EXPECT_EQ(client->send(nullptr, 3).code(), error::kSendRefused);
    EXPECT_EQ(client->send("x", -1).code(), error::kSendRefused);
    // Never sent to the any-address in place of a peer that is no address.
    client->setPeer("camera.local", 9, true);
    EXPECT_EQ(client->send("x", 1).code(), error::kBadParameter);
    // The socket was opened for an IPv4 peer, so an IPv6 peer is valid as an address but does not
    // suit this socket.
    client->setPeer("::1", 9, true);
    EXPECT_EQ(client->send("x", 1).code(), error::kBadFamily);
    // Too long for IPv4: refused at once, not queued to fail again and again.
    client->setPeer("127.0.0.1", 9, true);
    const std::string big(UDPClient::kMaxDatagram + 1, 'b');
    EXPECT_EQ(client->send(big.data(), static_cast<int>(big.size())).code(), error::kSendRefused);
    // These two settings belong to the interface but not to a datagram client, which answers with
    // an error instead of ignoring them.
    EXPECT_EQ(kutil::errorCode(client->setRemainDataTimeout(1)), error::kNotSupported);
    EXPECT_EQ(kutil::errorCode(client->setReadHighWatermark(1)), error::kNotSupported);
}

TEST(UdpErrorTest, SilenceEndsWithTimeout) {
    PlainUdpSocket peer;
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    // Set before init, so that the timer is first started with the short interval.
    client->setReadTimeout(50);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    ASSERT_TRUE(recorder.waitError());
    // Compares the whole list, so a second report of the same silence would fail as well.
    EXPECT_EQ(recorder.errors(), std::vector<int>{error::kTimeout});
    // Reported with close: the client left its manager.
    EXPECT_EQ(contextOf(*client), nullptr);
}

TEST(UdpErrorTest, ReadTimeoutBelowOneStopsTheTimer) {
    PlainUdpSocket peer;
    auto client = UDPClient::create(kSignal);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    auto context = contextOf(*client);
    ASSERT_NE(context->readTimer, nullptr);
    // Asks libevent whether the timer is scheduled, so the test needs no waiting. The client has
    // set no timeout of its own yet: init starts the timer by itself.
    EXPECT_TRUE(event_pending(context->readTimer, EV_TIMEOUT, nullptr));
    client->setReadTimeout(0);
    EXPECT_FALSE(event_pending(context->readTimer, EV_TIMEOUT, nullptr));
    client->setReadTimeout(60000);
    EXPECT_TRUE(event_pending(context->readTimer, EV_TIMEOUT, nullptr));
}

TEST(UdpErrorTest, EmptyDatagramIsNotOffered) {
    PlainUdpSocket peer, own;
    const int ownPort = own.port();
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->attachAndBind("127.0.0.1", peer.port(), own.release()), nullptr);
    // The empty datagram goes first, so finding "after" at index 0 shows that the empty one was
    // passed over and did not stop the reading.
    ASSERT_TRUE(peer.sendTo(ownPort, ""));
    ASSERT_TRUE(peer.sendTo(ownPort, "after"));
    ASSERT_TRUE(recorder.waitDatagrams(1));
    EXPECT_EQ(recorder.datagrams()[0].bytes, "after");
    // An empty one is sent as one.
    EXPECT_EQ(client->send("", 0).count(), 0);
    // Filled beforehand, so that an empty result can only come from the receive.
    std::string got = "not empty";
    ASSERT_TRUE(peer.receive(got));
    EXPECT_TRUE(got.empty());
}

// Reads are bounded by the largest IPv4 payload: a longer IPv6 datagram is
// taken off the socket and dropped, without a report, and the next one is
// read as usual.
TEST(UdpErrorTest, DatagramPastTheReadBoundIsDroppedQuietly) {
    PlainUdpSocket peer("::1");
    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("::1", peer.port()), nullptr);
    ASSERT_EQ(client->send("hello", 5).count(), 5);
    std::string got;
    int clientPort = -1;
    ASSERT_TRUE(peer.receive(got, &clientPort));
    halvo::test::LogCapture log;
    // 65508 bytes are within what IPv6 carries (65527), so the peer's send succeeds and the limit
    // that applies is the client's own on reading.
    ASSERT_TRUE(peer.sendTo(clientPort, std::string(UDPClient::kMaxDatagram + 1, 'L')));
    ASSERT_TRUE(peer.sendTo(clientPort, "after"));
    ASSERT_TRUE(recorder.waitDatagrams(1)) << testing::PrintToString(recorder.errors());
    ASSERT_EQ(recorder.datagrams().size(), 1u);
    EXPECT_EQ(recorder.datagrams()[0].bytes, "after");
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_NE(contextOf(*client), nullptr) << "the client left its manager";
    // With no callback for the dropped datagram, the log line is the trace it leaves.
    EXPECT_NE(log.take().find("bytes dropped"), std::string::npos);
}

// A socket handed over already connected to a port nobody listens on holds
// the system's port-unreachable answer as a pending receive error. Reading
// it ends that receive round quietly: no error reaches the owner, and the
// client goes on to read what the peer sends once it listens.
TEST(UdpErrorTest, PortUnreachableOnAnAdoptedSocketIsNoError) {
    const auto loopback = [](int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    };
    // An error pending on a socket wakes poll whatever it waits for.
    const auto errorPending = [](int fd, int waitMs) {
        pollfd p{fd, 0, 0};
        return ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLERR) != 0;
    };

    int deadPort = 0;
    {
        // Binds a port to learn a free number, then gives it up at the end of the block, so nobody
        // listens there when the datagram is sent.
        PlainUdpSocket gone;
        deadPort = gone.port();
    }
    PlainUdpSocket own;
    const int ownPort = own.port();
    const sockaddr_in dead = loopback(deadPort);
    // Connecting a UDP socket sends nothing, but it ties the socket to this one peer, and the
    // system then reports the peer's unreachable answer on it. The send below is what provokes
    // that answer.
    ASSERT_EQ(::connect(own.fd(), reinterpret_cast<const sockaddr*>(&dead), sizeof dead), 0);
    ASSERT_EQ(::send(own.fd(), "x", 1, 0), 1);
    // The error has to be waiting before the client adopts the socket, or the test would not reach
    // the case it is about.
    ASSERT_TRUE(errorPending(own.fd(), 10000)) << "no port-unreachable answer came back";

    DatagramRecorder recorder;
    auto client = recordingClient(recorder);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    const int fd = own.release();
    ASSERT_EQ(client->attachAndBind("127.0.0.1", deadPort, fd), nullptr);

    // The port comes alive: its datagram is read as any other, after the
    // error the system hands out first.
    const int revived = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(revived, 0);
    // Bound to the same port as before, because a connected socket accepts datagrams only from the
    // address it is connected to; one sent from another port would never reach the client.
    ASSERT_EQ(::bind(revived, reinterpret_cast<const sockaddr*>(&dead), sizeof dead), 0);
    const sockaddr_in to = loopback(ownPort);
    EXPECT_EQ(::sendto(revived, "after", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
    ::close(revived);
    ASSERT_TRUE(recorder.waitDatagrams(1)) << testing::PrintToString(recorder.errors());
    EXPECT_EQ(recorder.datagrams()[0].bytes, "after");
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_NE(contextOf(*client), nullptr) << "the client left its manager";
    // The system clears a pending error when it is read. Finding none now, with no waiting, shows
    // that the client did meet the error before the datagram and carried on.
    EXPECT_FALSE(errorPending(fd, 0)) << "the pending error was never read";
}

}  // namespace
