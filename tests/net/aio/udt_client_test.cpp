/*
 * Runs UDT clients over loopback against a second client, a simulated server process, or a bound
 * socket that stays silent. Callbacks arrive on the runner's thread, so they record what they see
 * under a mutex, and the test thread sleeps on a condition variable until a connection, enough
 * bytes or an error shows up. Stream tests compare byte counts and MD5 digests instead of keeping
 * the data. Callbacks and any handed-in socket are set before init, because events may start as
 * soon as init is called.
 */
#include "net/aio/udt_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/aio/aio_error.h"
#include "net/aio/http_client.h"
#include "net/aio/udt_api.h"
#include "net/aio/udt_context.h"
#include "net/aio/udt_error.h"
#include "net/aio/udt_manager.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"
#include "util/container/system_buffer.h"

namespace {

using halvo::test::HandedOverSockets;
using halvo::test::PlainUdpSocket;
using halvo::test::RunningMd5;
using halvo::test::SeededStream;
using halvo::test::UdtServerSim;
using knet::aio::ClientCallbacks;
using knet::aio::HTTPClient;
using knet::aio::InstanceContext;
using knet::aio::RunnerOptions;
using knet::aio::UDTClient;
using knet::aio::UDTContext;
using knet::aio::UDTManager;
using knet::aio::UDTOptions;
namespace error = knet::aio::error;

const RunnerOptions kStream{"stream", 200};
constexpr uint64_t kFiftyMiB = uint64_t(50) << 20;
// Bounds a single wait, not a whole test: one that waits for the connection and then for the data
// can take twice this long before it fails.
constexpr auto kWaitLimit = std::chrono::minutes(3);

// The manager finds the context by the client's address. With no context the result is -1, so
// callers need no null check of their own.
int32_t stateOf(const UDTClient& client) {
    auto context = UDTManager::instance().findContext(&client);
    return context ? context->state.load() : -1;
}

// What one UDT client saw: the connection, errors, and the MD5 of the bytes.
class StreamSink {
public:
    // The callbacks capture this sink by plain pointer, so the sink has to outlive the client. The
    // tests declare it before the client, and locals are destroyed in reverse order.
    ClientCallbacks callbacks() {
        ClientCallbacks cb;
        cb.onConnected = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = true;
            cond_.notify_all();
        };
        cb.onError = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(code);
            // Taken under the same lock as the error itself, so the count is exactly what had
            // arrived when the error was reported. A later error would overwrite it, which is why
            // tests that use it also look at the list of errors or at the digest.
            bytesAtError_ = md5_.bytes();
            cond_.notify_all();
        };
        cb.onReceive = [this](const char* data, int length) {
            std::lock_guard<std::mutex> lock(mutex_);
            md5_.add(data, static_cast<size_t>(length));
            cond_.notify_all();
            return length;
        };
        return cb;
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(mutex_);
        // An error also ends the wait, so a failed connection is reported at once and not after
        // the full limit. The final test of connected_ then tells the two outcomes apart.
        return cond_.wait_for(lock, kWaitLimit, [&] { return connected_ || !errors_.empty(); }) &&
               connected_;
    }
    bool waitBytes(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken by enough bytes or by any error. The count is checked again afterwards, so an
        // error that follows the last byte still gives true, while one that cuts the stream short
        // gives false.
        return cond_.wait_for(lock, kWaitLimit, [&] {
            return md5_.bytes() >= n || !errors_.empty();
        }) && md5_.bytes() >= n;
    }
    bool waitError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] { return !errors_.empty(); });
    }
    std::string md5() {
        std::lock_guard<std::mutex> lock(mutex_);
        // hex() finishes the running digest through md5Final, so ask for it once, after the last
        // byte has been added.
        return md5_.hex();
    }
    uint64_t bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return md5_.bytes();
    }
    uint64_t bytesAtError() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytesAtError_;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool connected_ = false;
    std::vector<int> errors_;
    RunningMd5 md5_;
    uint64_t bytesAtError_ = 0;
};

// Sends `total` seeded bytes, waiting while UDT's send buffer is full. The
// MD5 of what was sent, or empty on an error; *fullSeen counts the sends
// that met a full buffer.
std::string sendSeeded(UDTClient& client, uint64_t total, uint32_t seed, int* fullSeen) {
    SeededStream stream(seed);
    RunningMd5 md5;
    std::vector<char> block(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    uint64_t sent = 0;
    // Both start at 0, so the first pass finds the block used up and fills it. The last block is
    // cut to what remains: a total of 100 KiB gives blocks of 65,536 and 36,864 bytes.
    size_t offset = 0, filled = 0;
    while (sent < total) {
        if (offset == filled) {
            filled = static_cast<size_t>(std::min<uint64_t>(block.size(), total - sent));
            stream.fill(block.data(), filled);
            // Hashed when the block is generated, not when it is sent. A block that goes out in
            // several pieces, or is retried on a full buffer, therefore enters the digest once.
            md5.add(block.data(), filled);
            offset = 0;
        }
        auto r = client.send(block.data() + offset, static_cast<int>(filled - offset));
        if (r.failed()) {
            // A full buffer is the one failure that is retried, and only until the deadline. Any
            // other code ends the transfer with an empty digest, which cannot equal the receiver's
            // 32 hex digits.
            if (r.code() != error::udt::kSendBufferFull || std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "send failed with " << r.code() << " after " << sent << " bytes";
                return {};
            }
            ++*fullSeen;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // send may take fewer bytes than offered. The offset moves by what was taken, and the next
        // pass offers the rest of the same block.
        offset += static_cast<size_t>(r.count());
        sent += static_cast<uint64_t>(r.count());
    }
    return md5.hex();
}

// A 50 MiB file of seeded content under `dir`, or a reason to skip.
std::string fiftyMiBFile(const halvo::test::TempDir& dir, uint32_t seed, std::string* skip) {
    // Asks for twice the file's size, so the disk is not filled to the brim. freeBytesUnder gives
    // 0 when it cannot read the file system, and that leads to a skip as well.
    if (halvo::test::freeBytesUnder(dir.path()) < 2 * kFiftyMiB) {
        *skip = "less than 100 MiB free under " + dir.path();
        return {};
    }
    const std::string path = dir.file("fifty.bin");
    if (!halvo::test::writeSeededFile(path, kFiftyMiB, seed)) {
        *skip = "cannot write " + path;
        return {};
    }
    return path;
}

// --- Two clients of ours --------------------------------------------------

TEST(UdtRendezvousTest, TwoClientsOverHandedOverSocketsCarryBothWays) {
    HandedOverSockets sockets;
    ASSERT_TRUE(sockets.prepare(kStream));
    StreamSink sink0, sink1;
    auto a = UDTClient::create(kStream);
    auto b = UDTClient::create(kStream);
    const halvo::test::CloseAtEnd closeAtEnd(a, b);
    a->setCallbacks(sink0.callbacks());
    b->setCallbacks(sink1.callbacks());
    ASSERT_EQ(a->attachSocket(sockets.fd(0)), nullptr);
    ASSERT_EQ(b->attachSocket(sockets.fd(1)), nullptr);
    // The ports are crossed: a holds the socket on port 0 of the pair and aims at port 1, b the
    // reverse. Neither side listens; the connection forms because both call init toward each
    // other.
    ASSERT_EQ(a->init("127.0.0.1", sockets.port(1)), nullptr);
    ASSERT_EQ(b->init("127.0.0.1", sockets.port(0)), nullptr);
    ASSERT_TRUE(sink0.waitConnected()) << "errors " << sink0.errors().size();
    ASSERT_TRUE(sink1.waitConnected());
    // UDT owns the sockets now; asking for one back leaves the connection
    // running.
    EXPECT_EQ(a->detachSocket().code(), error::kNoSocket);

    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr uint64_t kForth = 2 << 20, kBack = 512 << 10;
    // One count per sending thread.
    int full = 0, fullBack = 0;
    std::string backMd5;
    // The other direction uses seed + 1, so the two streams differ and bytes delivered to the
    // wrong side would spoil the digest. The thread writes backMd5 and fullBack, which are read
    // only after the join.
    std::thread back([&] { backMd5 = sendSeeded(*b, kBack, seed + 1, &fullBack); });
    const std::string forthMd5 = sendSeeded(*a, kForth, seed, &full);
    back.join();
    full += fullBack;
    // Sending returns once UDT has taken the bytes, not when the peer has them, so both sinks are
    // waited for before their digests are finished.
    ASSERT_TRUE(sink1.waitBytes(kForth)) << sink1.bytes() << " bytes came";
    ASSERT_TRUE(sink0.waitBytes(kBack)) << sink0.bytes() << " bytes came";
    EXPECT_EQ(sink1.md5(), forthMd5);
    EXPECT_EQ(sink0.md5(), backMd5);
    // waitBytes is satisfied by at least this many bytes; the exact comparison also catches
    // duplicated or surplus ones.
    EXPECT_EQ(sink1.bytes(), kForth);
    EXPECT_EQ(sink0.bytes(), kBack);
    // The sender met a full buffer on the way, and the connection stayed.
    EXPECT_GT(full, 0);
    EXPECT_TRUE(sink0.errors().empty());
    EXPECT_TRUE(sink1.errors().empty());
    EXPECT_EQ(stateOf(*a), InstanceContext::kReady);
    auto free = a->sendBufferFree();
    ASSERT_FALSE(free.failed());
    EXPECT_GT(free.count(), 0);
}

// --- Against the simulated peer ------------------------------------------

TEST(UdtSimulatorTest, FiftyMiBStreamArrivesWholeBeforeTheEnd) {
    halvo::test::TempDir dir;
    const uint32_t seed = halvo::test::testSeed();
    std::string skip;
    const std::string file = fiftyMiBFile(dir, seed, &skip);
    if (file.empty()) GTEST_SKIP() << skip;
    PlainUdpSocket own;
    UdtServerSim sim;
    // The simulator needs the client's port on its command line, so the socket is bound first and
    // stays with the test until release() hands it to the client below.
    ASSERT_TRUE(sim.start(own.port(), {"--mode", "send", "--file", file})) << sim.why();

    StreamSink sink;
    auto client = UDTClient::create(kStream);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    client->setCallbacks(sink.callbacks());
    ASSERT_EQ(client->attachSocket(own.release()), nullptr);
    ASSERT_EQ(client->init("127.0.0.1", sim.port()), nullptr);
    ASSERT_TRUE(sink.waitConnected()) << sim.output();
    // The peer closes after the last byte: every byte comes before the end
    // is reported.
    ASSERT_TRUE(sink.waitError()) << "bytes " << sink.bytes();
    // The count frozen at the error is compared, not the current one: data delivered after the end
    // was reported would make the current count right and this one too small.
    EXPECT_EQ(sink.bytesAtError(), kFiftyMiB);
    EXPECT_EQ(sink.md5(), halvo::test::md5sumOf(file));
    EXPECT_EQ(sink.errors(), std::vector<int>{error::udt::kConnectionEnded});
    EXPECT_EQ(sim.waitExit(), 0) << sim.output();
}

// UDT lets the reader have data only once it has acknowledged it. Packets of
// the size the client expects are acknowledged on UDT's timer, which a
// connection that receives nothing checks only every 100 ms, so a sender
// stopped by its window waited that long each time. The client has every few
// packets acknowledged as well.
TEST(UdtSimulatorTest, APeerOfTheClientsPacketSizeIsAcknowledgedEveryFewPackets) {
    halvo::test::TempDir dir;
    constexpr uint64_t kBytes = uint64_t(8) << 20;
    const std::string file = dir.file("eight.bin");
    ASSERT_TRUE(halvo::test::writeSeededFile(file, kBytes, halvo::test::testSeed()));
    PlainUdpSocket own;
    UdtServerSim sim;
    ASSERT_TRUE(sim.start(own.port(), {"--mode", "send", "--file", file, "--mss",
                                       std::to_string(UDTOptions{}.mss)}))
        << sim.why();

    // Written in the receive callback on the runner and read by the test thread, hence atomic.
    std::atomic<int64_t> packets{0};
    std::atomic<int64_t> acknowledgements{0};
    StreamSink sink;
    auto client = UDTClient::create(kStream);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ClientCallbacks cb = sink.callbacks();
    // The sink's own handler is kept and called from the replacement, so the byte count and digest
    // work as in the other tests.
    auto receive = cb.onReceive;
    cb.onReceive = [&, receive](const char* data, int length) {
        // On the runner, while the connection stands.
        auto context = std::static_pointer_cast<UDTContext>(UDTManager::instance().findContext(client.get()));
        UDT::TRACEINFO perf{};
        if (context && knet::aio::udt::perfmon(context->udtSocket, &perf, false) == 0) {
            // These are running totals, overwritten at each delivery, so the test ends up with the
            // figures of the last successful reading. The connection is gone by the time the error
            // is seen, too late to ask then.
            packets = perf.pktRecvTotal;
            acknowledgements = perf.pktSentACKTotal;
        }
        return receive(data, length);
    };
    client->setCallbacks(cb);
    ASSERT_EQ(client->attachSocket(own.release()), nullptr);
    ASSERT_EQ(client->init("127.0.0.1", sim.port()), nullptr);
    ASSERT_TRUE(sink.waitConnected()) << sim.output();
    ASSERT_TRUE(sink.waitError()) << "bytes " << sink.bytes();
    EXPECT_EQ(sink.bytesAtError(), kBytes);
    EXPECT_EQ(sink.md5(), halvo::test::md5sumOf(file));
    EXPECT_EQ(sim.waitExit(), 0) << sim.output();
    // 8 MiB is about 6,000 packets; on its timer alone UDT acknowledges a few
    // hundred of them at most.
    EXPECT_GT(packets.load(), 5000);
    // At least one acknowledgement for every eight packets: 6,000 packets need 750 or more, well
    // above the few hundred the timer alone would produce.
    EXPECT_GE(acknowledgements.load() * 8, packets.load())
        << acknowledgements.load() << " acknowledgements for " << packets.load() << " packets";
}

// The transport of an HTTP client of type 3, in body-buffer mode.
class HttpOverUdt {
public:
    // The connection ends before the members its callbacks use.
    ~HttpOverUdt() {
        // The callbacks hold a plain pointer to this object, and client() hands out shared
        // ownership, so dropping client_ alone might not end the connection.
        if (client_) client_->disconnect();
    }
    explicit HttpOverUdt(int fd) : buffer_(kutil::container::SystemBuffer::create()) {
        // A 50 MiB body is 12.5 times this size, so onData has to take bytes out as they come.
        buffer_->allocate(4 << 20);
        client_ = HTTPClient::create(HTTPClient::kTransportUDT, kStream);
        knet::aio::HTTPClientCallbacks cb;
        cb.onConnected = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = true;
            // Sent from the callback because the connection is only now up. path_ was stored by
            // get() before it started connecting, and sendRequest gives null on success.
            request_ = client_->sendRequest("GET", path_, nullptr, 0) == nullptr;
            cond_.notify_all();
        };
        cb.onError = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(code);
            cond_.notify_all();
        };
        cb.onData = [this](const char* data, int length) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Non-null data is the response head. A null pointer means that body bytes are waiting
            // in buffer_, and the code below fetches them.
            if (data) {
                head_.assign(data, static_cast<size_t>(length));
                return;
            }
            // Drained on the runner thread, inside the commit signal.
            std::vector<char> piece(static_cast<size_t>(buffer_->readableSize()));
            const int32_t n = static_cast<int32_t>(piece.size());
            // peek copies the bytes and consume removes the same number. Without the consume, the
            // next signal would find them again and hash them twice.
            if (n > 0 && !buffer_->peek(0, n, piece.data()) && !buffer_->consume(n)) {
                md5_.add(piece.data(), piece.size());
            }
            cond_.notify_all();
        };
        // A constructor has no result, so the outcome is kept for ok(). Each call gives null on
        // success, and the chain stops at the first failure; the socket is attached last, so an
        // earlier failure leaves it unattached.
        ok_ = client_->transport() && !client_->setCallbacks(cb, false) &&
              !client_->setBodyBuffer(buffer_) && !client_->attachSocket(fd);
    }
    bool ok() const { return ok_; }
    bool get(const std::string& path, int port) {
        {
            // The lock covers only the assignment and is released before setServer, because
            // onConnected takes the same mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            path_ = path;
        }
        client_->setHeader("Connection", "keep-alive");
        return client_->setServer("127.0.0.1", port) == nullptr;
    }
    bool waitBody(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kWaitLimit, [&] {
            return md5_.bytes() >= n || !errors_.empty();
        }) && md5_.bytes() >= n;
    }
    bool requested() {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }
    std::string md5() {
        std::lock_guard<std::mutex> lock(mutex_);
        return md5_.hex();
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    // Keeps the low 32 bits, so the result is never negative; a status of 200 stays 200.
    int64_t status() const { return client_->getStatusCode() & 0xffffffff; }
    std::shared_ptr<HTTPClient> client() const { return client_; }

private:
    std::shared_ptr<kutil::container::SystemBuffer> buffer_;
    std::shared_ptr<HTTPClient> client_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::string path_;
    bool connected_ = false;
    bool request_ = false;
    std::string head_;
    std::vector<int> errors_;
    RunningMd5 md5_;
};

TEST(UdtHttpTest, GetFiftyMiBOverHandedOverSocket) {
    halvo::test::TempDir dir;
    const uint32_t seed = halvo::test::testSeed();
    std::string skip;
    const std::string file = fiftyMiBFile(dir, seed, &skip);
    if (file.empty()) GTEST_SKIP() << skip;
    HandedOverSockets sockets;
    ASSERT_TRUE(sockets.prepare(kStream));
    // The peer takes the second socket's port; that socket is not needed.
    ::close(sockets.fd(1));
    UdtServerSim sim;
    ASSERT_TRUE(
        sim.start(sockets.port(0), {"--mode", "http", "--file", file, "--path", "/fifty.bin",
                                    "--local-port", std::to_string(sockets.port(1))}))
        << sim.why();

    HttpOverUdt http(sockets.fd(0));
    ASSERT_TRUE(http.ok());
    ASSERT_TRUE(http.get("/fifty.bin", sim.port()));
    ASSERT_TRUE(http.waitBody(kFiftyMiB)) << "errors " << http.errors().size();
    EXPECT_TRUE(http.requested());
    EXPECT_EQ(http.status(), 200);
    EXPECT_EQ(http.md5(), halvo::test::md5sumOf(file));
    EXPECT_TRUE(http.errors().empty());
    const auto log = sim.log();
    // An assertion, not an expectation, since the checks below index log[1].
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[1].find("\"line\": \"GET /fifty.bin HTTP/1.1\""), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("\"Host\": \"127.0.0.1:" + std::to_string(sim.port()) + "\""),
              std::string::npos)
        << log[1];
}

// --- Setup and errors -----------------------------------------------------

TEST(UdtClientTest, DetachBeforeTheConnectionGivesTheSocketBack) {
    PlainUdpSocket own;
    const int fd = own.release();
    auto client = UDTClient::create(kStream);
    ASSERT_EQ(client->attachSocket(fd), nullptr);
    auto back = client->detachSocket();
    ASSERT_FALSE(back.failed());
    EXPECT_EQ(back.count(), fd);
    EXPECT_EQ(client->detachSocket().code(), error::kNoSocket);
    client.reset();
    // F_GETFD fails with -1 on a closed descriptor, so any other result shows that the socket
    // outlived the client. It belongs to the test again, which closes it.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "closing the client closed a socket it had handed back";
    ::close(fd);
}

TEST(UdtClientTest, RendezvousNobodyAnswersTimesOut) {
    PlainUdpSocket silent;
    StreamSink sink;
    auto client = UDTClient::create(kStream);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    client->setCallbacks(sink.callbacks());
    client->setConnectTimeout(200);
    // Without a socket handed in, the client opens one of its own.
    ASSERT_EQ(client->init("127.0.0.1", silent.port()), nullptr);
    // init returns before the outcome is known; a peer that never answers is reported later,
    // through onError.
    EXPECT_EQ(stateOf(*client), InstanceContext::kConnecting);
    EXPECT_EQ(client->detachSocket().code(), error::kNoSocket);
    ASSERT_TRUE(sink.waitError());
    EXPECT_EQ(sink.errors(), std::vector<int>{error::kTimeout});
}

TEST(UdtClientTest, RendezvousWithoutAConnectTimeoutWaitsUntilClosed) {
    PlainUdpSocket silent;
    StreamSink sink;
    auto client = UDTClient::create(kStream);
    client->setCallbacks(sink.callbacks());
    client->setConnectTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", silent.port()), nullptr);
    // Holding the shared pointer keeps the context alive, so its state can still be read after
    // close().
    auto context =
        std::static_pointer_cast<UDTContext>(UDTManager::instance().findContext(client.get()));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->state.load(), InstanceContext::kConnecting);
    EXPECT_EQ(context->connectTimer, nullptr) << "a connect time-out of 0 arms no timer";
    client->close();
    EXPECT_EQ(context->state.load(), InstanceContext::kClosed);
    EXPECT_TRUE(sink.errors().empty());
}

struct SetupCase {
    const char* name;
    std::string host;
    int port;
    int32_t code;
};

class UdtSetupErrorTest : public testing::TestWithParam<SetupCase> {};

TEST_P(UdtSetupErrorTest, Refused) {
    const SetupCase& c = GetParam();
    PlainUdpSocket own;
    const int fd = own.release();
    auto client = UDTClient::create(kStream);
    ASSERT_EQ(client->attachSocket(fd), nullptr);
    // init itself reports the failure here, with no callback involved. Attaching gave the socket
    // away, so the test must not close fd.
    EXPECT_EQ(kutil::errorCode(client->init(c.host, c.port)), c.code);
    // The socket handed in is closed with the failed attempt.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(client->send("x", 1).code(), error::kBadParameter);
}

// A host name, an IPv6 literal and a port above 65,535 are all refused with the same code.
INSTANTIATE_TEST_SUITE_P(
    Table, UdtSetupErrorTest,
    testing::Values(SetupCase{"HostName", "camera.local", 9000, error::kBadFamily},
                    SetupCase{"IPv6", "::1", 9000, error::kBadFamily},
                    SetupCase{"PortOutOfRange", "127.0.0.1", 70000, error::kBadFamily}),
    [](const testing::TestParamInfo<SetupCase>& i) { return std::string(i.param.name); });

TEST(UdtClientTest, OptionsAndUnsupportedCalls) {
    auto client = UDTClient::create(kStream);
    EXPECT_EQ(client->options().mss, 1420);
    EXPECT_EQ(client->options().recvBufferSize, 524288);
    EXPECT_EQ(client->setOption(1300, UDTOptions::kMss), nullptr);
    EXPECT_EQ(client->options().mss, 1300);
    // The value comes first and the option's number second: this sets option 6 to 1. Numbers 6 and
    // 0 are both refused.
    EXPECT_EQ(kutil::errorCode(client->setOption(1, 6)), error::kBadParameter);
    EXPECT_EQ(kutil::errorCode(client->setOption(1, 0)), error::kBadParameter);
    EXPECT_EQ(kutil::errorCode(client->setRemainDataTimeout(1)), error::kNotSupported);
    EXPECT_EQ(kutil::errorCode(client->setReadHighWatermark(1)), error::kNotSupported);
    // A null buffer has its own code even without a connection, so the pointer is checked before
    // the connection is.
    EXPECT_EQ(client->send(nullptr, 1).code(), error::udt::kNoBase);
    EXPECT_EQ(client->send("x", 1).code(), error::kBadParameter);
    EXPECT_EQ(client->sendBufferFree().code(), error::kEventAdd);
}

}  // namespace
