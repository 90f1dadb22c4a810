#include "net/aio/tcp_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <event2/bufferevent.h>

#include <openssl/ssl.h>

#include "net/aio/aio_error.h"
#include "net/aio/host_info.h"
#include "net/aio/monotonic_clock.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/udp_client.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::NginxPeer;
using halvo::test::Recorder;
using halvo::test::SilentListener;
using knet::aio::InstanceContext;
using knet::aio::RunnerOptions;
using knet::aio::TCPClient;
using knet::aio::TCPManager;
namespace error = knet::aio::error;

const RunnerOptions kSignal{"signal", 64};
const std::string kKeepAliveGet = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
const std::string kClosingGet = "GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

int32_t stateOf(const TCPClient& client) {
    auto context = TCPManager::instance().findContext(&client);
    return context ? context->state.load() : -1;
}

class TcpClientNginxTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = halvo::test::freePort();
        nginx_ = new NginxPeer;
        const std::string p = std::to_string(port_);
        if (!nginx_->start({"127.0.0.1:" + p, "[::1]:" + p}) || !halvo::test::waitForTcpPort(port_) ||
            !halvo::test::waitForTcpPort6(port_)) {
            delete nginx_;
            nginx_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override {
        if (!nginx_) GTEST_SKIP() << "nginx did not start";
    }

    static int port_;
    static NginxPeer* nginx_;
};

int TcpClientNginxTest::port_ = 0;
NginxPeer* TcpClientNginxTest::nginx_ = nullptr;

struct PortCase {
    const char* name;
    int port;
};

class TcpClientBadPortTest : public testing::TestWithParam<PortCase> {};

TEST_P(TcpClientBadPortTest, IsRefusedWithOneErrorLineAndTheHostKept) {
    LogCapture log;
    auto client = TCPClient::create(kSignal);
    EXPECT_EQ(kutil::errorCode(client->init("https://10.0.0.5", GetParam().port)), error::kBadParameter);
    EXPECT_EQ(client->host(), "10.0.0.5");
    // The scheme's default port stays.
    EXPECT_EQ(client->port(), 443);
    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "Param error port: " + std::to_string(GetParam().port)), 1u) << lines;
    EXPECT_EQ(stateOf(*client), InstanceContext::kCreated);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpClientBadPortTest,
                         testing::Values(PortCase{"Above", 65536}, PortCase{"Negative", -1},
                                         PortCase{"FarAbove", 70000}),
                         [](const testing::TestParamInfo<PortCase>& i) { return std::string(i.param.name); });

struct HostCase {
    const char* name;
    const char* host;
    const char* stored;
};

class TcpClientHostTextTest : public TcpClientNginxTest, public testing::WithParamInterface<HostCase> {};

// The scheme goes, whatever its case, and the port argument wins over its
// default; an address literal connects at once, without a resolver thread.
TEST_P(TcpClientHostTextTest, ConnectsToTheAddressBehindTheScheme) {
    LogCapture log;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init(GetParam().host, port_), nullptr);
    EXPECT_EQ(TCPManager::instance().runningResolvers(), 0);
    EXPECT_EQ(count(log.take(), "connect " + std::string(GetParam().stored) + ":"), 1u);
    EXPECT_EQ(client->host(), GetParam().stored);
    EXPECT_EQ(client->port(), port_);
    ASSERT_TRUE(rec.waitConnected()) << testing::PrintToString(rec.errors());
    EXPECT_EQ(stateOf(*client), InstanceContext::kReady);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpClientHostTextTest,
                         testing::Values(HostCase{"HttpsInCapitals", "HTTPS://127.0.0.1", "127.0.0.1"},
                                         HostCase{"Http", "http://127.0.0.1", "127.0.0.1"},
                                         HostCase{"RtspMixedCase", "RtSp://127.0.0.1", "127.0.0.1"},
                                         HostCase{"Bare", "127.0.0.1", "127.0.0.1"},
                                         HostCase{"IPv6", "::1", "::1"}),
                         [](const testing::TestParamInfo<HostCase>& i) { return std::string(i.param.name); });

TEST_F(TcpClientNginxTest, ExchangesARequestAndClosesCleanly) {
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    EXPECT_EQ(client->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size())).count(-1),
              static_cast<int>(kKeepAliveGet.size()));
    ASSERT_TRUE(rec.waitUntil([&] { return rec.received().find(NginxPeer::kBody) != std::string::npos; }));
    EXPECT_EQ(rec.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_GE(rec.sent(), 1);

    std::string address;
    int localPort = -1;
    ASSERT_EQ(client->getLocalAddress(address, localPort), nullptr);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_GT(localPort, 0);

    EXPECT_EQ(client->close(), nullptr);
    EXPECT_EQ(client->close(), nullptr);
    EXPECT_EQ(TCPManager::instance().findContext(client.get()), nullptr);
    EXPECT_TRUE(rec.errors().empty());
    EXPECT_EQ(client->send("x", 1).code(), error::kNoContext);
    EXPECT_EQ(kutil::errorCode(client->getLocalAddress(address, localPort)), error::kNoContext);
    EXPECT_EQ(kutil::errorCode(client->init("127.0.0.1", port_)), error::kOpenNoContext);
}

TEST_F(TcpClientNginxTest, BytesBeforeTheEndOfStreamAreDeliveredFirst) {
    Recorder rec;
    std::atomic<int> offers{0};
    // Takes nothing of the first offers, so the end of the stream is seen
    // while bytes are still undelivered.
    rec.consume = [&](const char*, int length) { return ++offers <= 3 ? 0 : length; };
    size_t receivedAtError = 0;
    rec.onError = [&](int) { receivedAtError = rec.received().size(); };
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    rec.onConnected = [&] { client->send(kClosingGet.data(), static_cast<int>(kClosingGet.size())); };
    ASSERT_EQ(client->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_NE(rec.received().find(NginxPeer::kBody), std::string::npos);
    EXPECT_EQ(receivedAtError, rec.received().size());
    EXPECT_GE(offers.load(), 4);
    // Reported with close requested: the endpoint closed itself.
    EXPECT_EQ(TCPManager::instance().findContext(client.get()), nullptr);
}

TEST_F(TcpClientNginxTest, InputThatNobodyTakesFailsOnceAfterItsLimit) {
    LogCapture log;
    Recorder rec;
    rec.consume = [](const char*, int) { return 0; };
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->setRemainDataTimeout(300), nullptr);
    rec.onConnected = [&] { client->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size())); };
    ASSERT_EQ(client->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kUndelivered});
    EXPECT_GE(rec.offers(), 3);
    EXPECT_EQ(TCPManager::instance().findContext(client.get()), nullptr);

    // Offered again after 10 ms, then 20, 30 ... ms.
    const std::string lines = log.take();
    std::regex delay("Read remained data after ([0-9]+) ms");
    std::vector<int> delays;
    for (std::sregex_iterator it(lines.begin(), lines.end(), delay), end; it != end; ++it) {
        delays.push_back(std::stoi((*it)[1]));
    }
    ASSERT_GE(delays.size(), 3u);
    for (size_t i = 0; i < delays.size(); ++i) EXPECT_EQ(delays[i], 10 * static_cast<int>(i + 1));
}

// A receiver that starts taking its input only once the input has waited
// out the limit (a session slow to take over its connection) made progress
// all the same: the connection stays, and the rest of the input follows.
TEST_F(TcpClientNginxTest, InputTakenOnlyAfterItsLimitKeepsTheConnection) {
    // Between two retries (at 280 and 360 ms of waiting), so that the
    // offer that decides here and the delivery's own look at its clock
    // fall on the same side of it.
    constexpr int64_t kLimitMs = 320;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    bool started = false;  // runner thread only
    rec.consume = [&](const char*, int length) -> int {
        if (started) return length;
        auto context = TCPManager::instance().findContext(client.get());
        if (!context || context->remainSince == 0 ||
            knet::aio::monotonicMs() - context->remainSince < kLimitMs) {
            return 0;
        }
        started = true;
        return length / 2;  // some of it: the rest is still undelivered
    };
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->setRemainDataTimeout(kLimitMs), nullptr);
    rec.onConnected = [&] { client->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size())); };
    ASSERT_EQ(client->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(rec.waitUntil([&] {
        return rec.received().find(NginxPeer::kBody) != std::string::npos || !rec.errors().empty();
    }));
    EXPECT_TRUE(rec.errors().empty()) << rec.errors().front();
    EXPECT_NE(rec.received().find(NginxPeer::kBody), std::string::npos);
    EXPECT_EQ(stateOf(*client), InstanceContext::kReady);
    client->close();
}

TEST_F(TcpClientNginxTest, ReadTimeoutEndsASilentConnectionUnlessSwitchedOff) {
    SilentListener silent(16);
    Recorder timed;
    auto a = TCPClient::create(kSignal);
    a->setCallbacks(timed.callbacks());
    a->setReadTimeout(200);
    ASSERT_EQ(a->init("127.0.0.1", silent.port()), nullptr);
    ASSERT_TRUE(timed.waitError());
    EXPECT_EQ(timed.errors(), std::vector<int>{error::kTimeout});
    EXPECT_EQ(timed.connected(), 1);

    Recorder untimed;
    auto b = TCPClient::create(kSignal);
    b->setCallbacks(untimed.callbacks());
    // Long enough that the test thread, woken by the connect on a loaded
    // machine, surely switches the time-out off before it could fire.
    b->setReadTimeout(1000);
    ASSERT_EQ(b->init("127.0.0.1", silent.port()), nullptr);
    ASSERT_TRUE(untimed.waitConnected());
    b->setReadTimeout(0);
    // Three read time-outs' worth of silence: nothing may come of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(untimed.errors().empty());
    b->close();
}

TEST(TcpClientConnectTest, FullBacklogTimesOutWithTheConnectTimeout) {
    SilentListener listener(0);
    listener.fillBacklog(2);
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    client->setConnectTimeout(300);
    ASSERT_EQ(client->init("127.0.0.1", listener.port()), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kTimeout});
    EXPECT_EQ(rec.connected(), 0);
}

// A peer that accepts, writes a line and closes at once. Its runner paused
// meanwhile, the client finds the connect, the line and the end of the
// stream all pending at once; they are still told in that order.
TEST(TcpClientConnectTest, PeerThatClosesAtOnceIsAnnouncedBeforeItsBytesAndItsEnd) {
    SilentListener listener(64);
    constexpr int kRounds = 20;
    const RunnerOptions group{"merge", 64};
    std::atomic<int> served{0};
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            int fd = accept(listener.fd(), nullptr, nullptr);
            if (fd < 0) return;
            (void)!write(fd, "banner\n", 7);
            close(fd);
            ++served;
        }
    });
    auto& pool = knet::aio::RunnerPool::instance();
    for (int i = 0; i < kRounds; ++i) {
        std::mutex m;
        std::string order;
        Recorder rec;
        rec.onConnected = [&] {
            std::lock_guard<std::mutex> lock(m);
            order += 'c';
        };
        rec.consume = [&](const char* data, int length) {
            std::lock_guard<std::mutex> lock(m);
            order += std::string(data, static_cast<size_t>(length)) == "banner\n" ? 'r' : '?';
            return length;
        };
        rec.onError = [&](int) {
            std::lock_guard<std::mutex> lock(m);
            order += 'e';
        };
        auto client = TCPClient::create(group);
        client->setCallbacks(rec.callbacks());
        pool.pauseGroup(group.name);
        ASSERT_EQ(client->init("127.0.0.1", listener.port()), nullptr);
        ASSERT_TRUE(halvo::test::eventually([&] { return served.load() > i; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the peer's bytes and end land
        pool.resumeGroup(group.name);
        ASSERT_TRUE(rec.waitError());
        EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, "cre") << "round " << i;
    }
    peer.join();
}

TEST(TcpClientConnectTest, RefusedLiteralHasNoFurtherAddress) {
    const int port = halvo::test::freePort();
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kConnectFailed});
}

// A client made but never opened has a context and no connection yet.
TEST(TcpClientConnectTest, ClientNotYetOpenedHasNoLocalAddressAndSendsNothing) {
    auto client = TCPClient::create(kSignal);
    ASSERT_EQ(stateOf(*client), InstanceContext::kCreated);
    std::string address = "kept";
    int port = -7;
    EXPECT_EQ(kutil::errorCode(client->getLocalAddress(address, port)), error::kNoSocket);
    EXPECT_EQ(address, "kept");
    EXPECT_EQ(port, -7);
    EXPECT_EQ(client->send("x", 1).code(), error::kNoContext);
}

TEST(TcpClientConnectTest, EmptyHostIsRefused) {
    auto client = TCPClient::create(kSignal);
    EXPECT_EQ(kutil::errorCode(client->init("", 80)), error::kBadParameter);
    EXPECT_EQ(kutil::errorCode(client->init("http://", 80)), error::kBadParameter);
}

TEST_F(TcpClientNginxTest, ClosingOrDroppingFromInsideItsOwnCallbacksIsSafe) {
    // Closed from onConnected: nothing more is reported.
    Recorder closing;
    auto a = TCPClient::create(kSignal);
    closing.onConnected = [&] { a->close(); };
    a->setCallbacks(closing.callbacks());
    ASSERT_EQ(a->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(closing.waitConnected());
    EXPECT_EQ(TCPManager::instance().findContext(a.get()), nullptr);

    // The last reference dropped from onReceive: the client ends on the
    // runner thread once the callback returns.
    Recorder dropping;
    auto b = TCPClient::create(kSignal);
    std::weak_ptr<TCPClient> weak = b;
    std::shared_ptr<TCPClient> holder = b;
    b.reset();
    std::mutex m;
    dropping.consume = [&](const char*, int length) {
        std::lock_guard<std::mutex> lock(m);
        holder.reset();
        return length;
    };
    holder->setCallbacks(dropping.callbacks());
    dropping.onConnected = [&] {
        std::lock_guard<std::mutex> lock(m);
        if (holder) holder->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size()));
    };
    // init takes the client's mutex, which the callbacks hold when they take
    // `m`: it runs outside `m`. No callback can drop the client before init
    // has returned, as they all run under that mutex.
    TCPClient* starting = nullptr;
    {
        std::lock_guard<std::mutex> lock(m);
        starting = holder.get();
    }
    ASSERT_EQ(starting->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(dropping.waitReceived(1));
    EXPECT_TRUE(halvo::test::eventually([&] { return weak.expired(); }));
    EXPECT_TRUE(closing.errors().empty());
    EXPECT_TRUE(dropping.errors().empty());
}

TEST_F(TcpClientNginxTest, KeepAliveTicksAndItsReceiveTimeout) {
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    EXPECT_EQ(kutil::errorCode(TCPManager::instance().startKeepAlive(client.get(), 10, [] {}, 10)),
              error::kNoContext);  // not connected yet
    ASSERT_EQ(client->init("127.0.0.1", port_), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    // The keep-alive calls change the context under the endpoint's mutex,
    // as its owner makes them, while the ticks read it on the runner.
    auto underLock = [&](const std::function<kutil::ErrorHolder()>& call) {
        std::lock_guard<std::recursive_mutex> lock(client->mutex());
        return call();
    };
    std::atomic<int> ticks{0};
    TCPManager& manager = TCPManager::instance();
    ASSERT_EQ(underLock([&] { return manager.startKeepAlive(client.get(), 10, [&] { ++ticks; }, -1); }),
              nullptr);
    ASSERT_TRUE(halvo::test::eventually([&] { return ticks.load() >= 3; }));
    ASSERT_EQ(underLock([&] { return manager.stopKeepAlive(client.get()); }), nullptr);
    // A receive time-out ends the connection.
    ASSERT_EQ(underLock([&] { return manager.startKeepAlive(client.get(), 0, nullptr, 50); }), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kKeepAliveTimeout});
}

// The socket of a connected client; -1 when it has none.
int socketOf(const TCPClient& client) {
    auto context = std::static_pointer_cast<knet::aio::TCPContext>(TCPManager::instance().findContext(&client));
    return context && context->bev ? static_cast<int>(bufferevent_getfd(context->bev)) : -1;
}

struct CloseOnExecCase {
    const char* name;
    enum Path {
        kFromTestThread,  // the socket made off the runner, in the open
        kFromCallback,    // opened from a callback, on the runner's thread
        kNextAddress,     // the first address refuses: the next is tried on the runner
    } path;
};

void PrintTo(const CloseOnExecCase& c, std::ostream* os) { *os << c.name; }

class TcpClientCloseOnExecTest : public TcpClientNginxTest, public testing::WithParamInterface<CloseOnExecCase> {};

// A program started while connections stand (the installer of an update)
// inherits none of them, whichever thread made the socket and whichever
// address it went to: it could keep them open after the client quits.
TEST_P(TcpClientCloseOnExecTest, ProgramStartedMeanwhileHoldsNoConnection) {
    const RunnerOptions group{"cloexec", 64};
    LogCapture log;
    Recorder innerRec;
    std::shared_ptr<TCPClient> inner;
    bool innerOnRunner = false;
    Recorder rec;
    auto client = TCPClient::create(group);
    client->setCallbacks(rec.callbacks());
    std::string host = "127.0.0.1";
    switch (GetParam().path) {
    case CloseOnExecCase::kFromTestThread:
        break;
    case CloseOnExecCase::kFromCallback:
        // Same group, first fit: the runner of the client whose callback
        // this is.
        rec.onConnected = [&] {
            inner = TCPClient::create(group);
            auto context = TCPManager::instance().findContext(inner.get());
            innerOnRunner = context && context->runner() && context->runner()->isCurrentThread();
            inner->setCallbacks(innerRec.callbacks());
            inner->init("::1", port_);
        };
        break;
    case CloseOnExecCase::kNextAddress: {
        // Nothing listens on 127.0.0.2: refused at once. A name of its own
        // each run, so that no earlier run's cache entry is found.
        static int run = 0;
        host = "next" + std::to_string(++run) + ".cloexec.test";
        ASSERT_EQ(knet::aio::HostInfo::instance().addAddress(host, "127.0.0.2", AF_INET), nullptr);
        ASSERT_EQ(knet::aio::HostInfo::instance().addAddress(host, "127.0.0.1", AF_INET), nullptr);
        break;
    }
    }
    ASSERT_EQ(client->init(host, port_), nullptr);
    ASSERT_TRUE(rec.waitConnected()) << testing::PrintToString(rec.errors());
    TCPClient* checked = client.get();
    if (GetParam().path == CloseOnExecCase::kFromCallback) {
        ASSERT_TRUE(innerOnRunner);
        ASSERT_TRUE(innerRec.waitConnected()) << testing::PrintToString(innerRec.errors());
        checked = inner.get();
    }
    if (GetParam().path == CloseOnExecCase::kNextAddress) {
        EXPECT_EQ(count(log.take(), "connect error try to connect with next valid ip, [127.0.0.1]"), 1u);
    }

    const int fd = socketOf(*checked);
    ASSERT_GE(fd, 0);
    const int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0) << std::strerror(errno);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    // What a started program holds: its own descriptors, none of them this
    // socket.
    char link[64] = {};
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1), 0);
    ASSERT_EQ(std::string(link).rfind("socket:[", 0), 0u) << link;
    const auto listing = halvo::test::runCommand({"ls", "-l", "/proc/self/fd"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(listing.out.find(link), std::string::npos) << listing.out;
    if (inner) inner->close();
    client->close();
}

INSTANTIATE_TEST_SUITE_P(Table, TcpClientCloseOnExecTest,
                         testing::Values(CloseOnExecCase{"FromTheTestThread", CloseOnExecCase::kFromTestThread},
                                         CloseOnExecCase{"FromACallback", CloseOnExecCase::kFromCallback},
                                         CloseOnExecCase{"NextAddress", CloseOnExecCase::kNextAddress}),
                         [](const testing::TestParamInfo<CloseOnExecCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(TcpClientSendTimeoutTest, QueuedBytesThatMakeNoWayOutFailTheConnection) {
    // The listener never accepts: the kernel takes what fits, then nothing moves.
    SilentListener silent(16);
    Recorder r;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(r.callbacks());
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", silent.port()), nullptr);
    ASSERT_TRUE(r.waitConnected());
    ASSERT_EQ(client->setSendTimeout(0), nullptr);
    EXPECT_EQ(client->sendTimeout(), knet::aio::Client::kDefaultSendTimeoutMs);
    ASSERT_EQ(client->setSendTimeout(300), nullptr);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 32 && r.errors().empty(); ++i) {
        ASSERT_FALSE(client->send(chunk.data(), static_cast<int>(chunk.size())).failed());
    }
    ASSERT_TRUE(r.waitError());
    // The code the P2P callers know for bytes stuck in either direction.
    EXPECT_EQ(r.errors(), std::vector<int>{error::kUndelivered});
}

// A peer that, once the client's request line has come, sends a short line
// every 100 ms and then holds the connection open until it goes: a stream
// the client only receives, as a relay's. Plain or TLS. Every blocking step
// on the connection has a deadline, so a client that stalls fails the test
// instead of hanging it.
class TickingPeer {
public:
    static constexpr const char* kRequest = "START\n";

    TickingPeer(bool tls, int ticks) : ticks_(ticks) {
        if (tls) {
            ctx_ = halvo::test::newLocalhostServerContext();
            if (!ctx_) return;
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TickingPeer() {
        release_ = true;
        // An accept still waiting gives up.
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // Every line the peer sends, in order.
    std::string expected() const {
        std::string all;
        for (int i = 0; i < ticks_; ++i) all += line(i);
        return all;
    }
    // The peer sent every line (false when it gave up on the connection).
    bool waitDone() { return halvo::test::eventually([this] { return done_.load(); }) && sentAll_; }

private:
    static std::string line(int i) { return "tick " + std::to_string(i) + "\n"; }

    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
            const timeval limit{std::chrono::seconds(halvo::test::kEventuallyLimit).count(), 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL* ssl = ctx_ ? SSL_new(ctx_) : nullptr;
            if ((!ctx_ || (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1)) && readRequest(ssl, fd)) {
                sentAll_ = tick(ssl, fd);
            }
            done_ = true;
            // Open until the test lets go, so that no end of the stream
            // reaches the client while it is checked.
            halvo::test::eventually([this] { return release_.load(); });
            SSL_free(ssl);
            ::close(fd);
        }
        done_ = true;
    }

    static bool readRequest(SSL* ssl, int fd) {
        std::string request;
        char buffer[256];
        while (request.find('\n') == std::string::npos) {
            const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                              : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
            if (n <= 0) return false;
            request.append(buffer, static_cast<size_t>(n));
        }
        return request == kRequest;
    }

    // The lines at their pace: the pace is what the client is tested
    // against, so it is kept by the clock.
    bool tick(SSL* ssl, int fd) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < ticks_ && !release_; ++i) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            const std::string l = line(i);
            const int n = ssl ? SSL_write(ssl, l.data(), static_cast<int>(l.size()))
                              : static_cast<int>(::send(fd, l.data(), l.size(), MSG_NOSIGNAL));
            if (n != static_cast<int>(l.size())) return false;
        }
        return true;
    }

    const int ticks_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    bool sentAll_ = false;  // written before done_, read after it
    std::atomic<bool> done_{false}, release_{false};
    std::thread thread_;
};

struct ReceiveOnlyCase {
    const char* name;
    bool tls;
};

class TcpClientReceiveOnlyTest : public testing::TestWithParam<ReceiveOnlyCase> {};

// The send-stall watch is for bytes that wait to go out: a connection that
// sent its request and since only receives (three send time-outs' worth of
// lines) is not failed by it, whatever the transport.
TEST_P(TcpClientReceiveOnlyTest, StreamThatOnlyComesInOutlivesTheSendTimeout) {
    const ReceiveOnlyCase& c = GetParam();
    if (c.tls) {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_TRUE(halvo::test::localhostCertificate().ok);
    }
    constexpr int64_t kSendTimeoutMs = 500;
    TickingPeer peer(c.tls, 3 * kSendTimeoutMs / 100);
    ASSERT_NE(peer.port(), 0);
    Recorder r;
    std::shared_ptr<TCPClient> client =
        c.tls ? std::static_pointer_cast<TCPClient>(knet::aio::SSLClient::create(kSignal)) : TCPClient::create(kSignal);
    client->setCallbacks(r.callbacks());
    ASSERT_EQ(client->setSendTimeout(kSendTimeoutMs), nullptr);
    if (c.tls) {
        ASSERT_EQ(std::static_pointer_cast<knet::aio::SSLClient>(client)->initWithCertName(
                      "127.0.0.1", peer.port(), halvo::test::kLocalhostPattern),
                  nullptr);
    } else {
        ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    }
    ASSERT_TRUE(r.waitConnected()) << testing::PrintToString(r.errors());
    const std::string request = TickingPeer::kRequest;
    ASSERT_FALSE(client->send(request.data(), static_cast<int>(request.size())).failed());
    EXPECT_TRUE(r.waitReceived(peer.expected().size())) << testing::PrintToString(r.errors());
    EXPECT_EQ(r.received(), peer.expected());
    EXPECT_TRUE(r.errors().empty()) << testing::PrintToString(r.errors());
    EXPECT_TRUE(peer.waitDone());
    client->close();
}

INSTANTIATE_TEST_SUITE_P(Table, TcpClientReceiveOnlyTest,
                         testing::Values(ReceiveOnlyCase{"Plain", false}, ReceiveOnlyCase{"Tls", true}),
                         [](const testing::TestParamInfo<ReceiveOnlyCase>& i) { return std::string(i.param.name); });

// Connects over TLS with a 300 ms send time-out and no read time-out, and
// sends the peer's request, which the peer reads whole before it stops.
void sendRequestOverTls(knet::aio::SSLClient& client, Recorder& r, TickingPeer& peer) {
    client.setCallbacks(r.callbacks());
    client.setReadTimeout(0);
    ASSERT_EQ(client.setSendTimeout(300), nullptr);
    ASSERT_EQ(client.initWithCertName("127.0.0.1", peer.port(), halvo::test::kLocalhostPattern), nullptr);
    ASSERT_TRUE(r.waitConnected()) << testing::PrintToString(r.errors());
    const std::string request = TickingPeer::kRequest;
    ASSERT_FALSE(client.send(request.data(), static_cast<int>(request.size())).failed());
    ASSERT_TRUE(peer.waitDone());
}

// Over TLS the bytes that make no way out wait below the encryption: a peer
// that takes nothing after the request fails the connection once the send
// time-out passes without any leaving, although the client goes on queueing
// more every tenth of a second.
TEST(TcpClientSendTimeoutTest, TlsBytesStuckBehindTheEncryptionFailTheConnection) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    ASSERT_TRUE(halvo::test::localhostCertificate().ok);
    TickingPeer peer(true, 0);
    ASSERT_NE(peer.port(), 0);
    Recorder r;
    auto client = knet::aio::SSLClient::create(kSignal);
    ASSERT_NO_FATAL_FAILURE(sendRequestOverTls(*client, r, peer));
    // Far more than the kernel's buffers of both ends hold.
    constexpr int kRounds = 100;
    const std::string chunk(1 << 20, 'x');
    int round = 0;
    for (; round < kRounds && r.errors().empty(); ++round) {
        ASSERT_FALSE(client->send(chunk.data(), static_cast<int>(chunk.size())).failed());
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        r.waitUntil([&] { return !r.errors().empty() || std::chrono::steady_clock::now() >= next; });
    }
    EXPECT_LT(round, kRounds);
    EXPECT_EQ(r.errors(), std::vector<int>{error::kUndelivered});
    client->close();
}

// Over TLS a drain is the system's, as over plain TCP: each 1 MiB chunk is
// sent from the drain of the one before, and a peer that takes nothing
// after the request stops the chain once the kernel's buffers are full,
// although the encryption would take every chunk at once. The send
// time-out ends the connection when nothing has moved for its span.
TEST(TcpClientSendTimeoutTest, TlsDrainWaitsForTheSystemToTakeTheBytes) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    ASSERT_TRUE(halvo::test::localhostCertificate().ok);
    TickingPeer peer(true, 0);
    ASSERT_NE(peer.port(), 0);
    Recorder r;
    auto client = knet::aio::SSLClient::create(kSignal);
    constexpr int kChunks = 64;
    const std::string chunk(1 << 20, 'x');
    std::atomic<int> chunksSent{0};
    const auto sendChunk = [&] {
        if (chunksSent.load() >= kChunks) return;
        ++chunksSent;
        client->send(chunk.data(), static_cast<int>(chunk.size()));
    };
    ASSERT_NO_FATAL_FAILURE(sendRequestOverTls(*client, r, peer));
    ASSERT_TRUE(r.waitUntil([&] { return r.sent() > 0; }));
    // From here every drain sends the next chunk.
    r.onSent = sendChunk;
    sendChunk();
    ASSERT_TRUE(r.waitError());
    EXPECT_EQ(r.errors(), std::vector<int>{error::kUndelivered});
    // The request's drain and one per chunk the kernel took whole.
    EXPECT_LT(r.sent(), 1 + kChunks / 4) << chunksSent.load() << " chunks sent";
    client->close();
}

TEST(TcpClientSendTimeoutTest, DatagramClientsHaveNone) {
    auto udp = knet::aio::UDPClient::create(kSignal);
    EXPECT_EQ(kutil::errorCode(udp->setSendTimeout(100)), error::kNotSupported);
}

}  // namespace
