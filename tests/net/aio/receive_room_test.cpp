#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "net/aio/aio_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::FifoSender;
using halvo::test::JoinedThread;
using halvo::test::Recorder;
using halvo::test::SeededBytes;
using halvo::test::StreamDigest;
using knet::aio::SSLClient;
using knet::aio::TCPClient;
namespace error = knet::aio::error;

// A receiver with an inbox of fixed size, as a consumer on another thread
// keeps one: the runner fills it, the test thread empties it and asks the
// transport to go on. A capacity below 0 is no limit (no room is answered).
class Inbox {
public:
    explicit Inbox(int capacity) : capacity_(capacity) {}

    // The callbacks of the client; the room is what the inbox can still take.
    knet::aio::ClientCallbacks callbacks(Recorder& rec) {
        rec.consume = [this](const char* data, int length) { return take(data, length); };
        knet::aio::ClientCallbacks cb = rec.callbacks();
        if (capacity_ >= 0) {
            cb.receiveRoom = [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                lastRoom_ = capacity_ - static_cast<int>(held_.size());
                ++asked_;
                return lastRoom_;
            };
        }
        return cb;
    }

    // Hands what the inbox holds to `digest`; true when it held anything.
    bool drainInto(StreamDigest& digest) {
        std::string out;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.swap(held_);
        }
        if (!out.empty()) digest.add(out.data(), out.size());
        return !out.empty();
    }
    void setCapacity(int capacity) {
        std::lock_guard<std::mutex> lock(mutex_);
        capacity_ = capacity;
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }
    // Counted where the bytes are taken, so a drain under way on the
    // consumer's thread cannot hide any from a look at the end.
    uint64_t taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    int asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    // Offers larger than the room last answered.
    int overruns() {
        std::lock_guard<std::mutex> lock(mutex_);
        return overruns_;
    }

private:
    int take(const char* data, int length) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (capacity_ >= 0 && length > lastRoom_) ++overruns_;
        const int room = capacity_ < 0 ? length : capacity_ - static_cast<int>(held_.size());
        const int n = std::max(0, std::min(length, room));
        held_.append(data, static_cast<size_t>(n));
        taken_ += static_cast<uint64_t>(n);
        return n;
    }

    std::mutex mutex_;  // guards every field below
    int capacity_;
    int lastRoom_ = 0;
    int asked_ = 0;
    int overruns_ = 0;
    uint64_t taken_ = 0;  // every byte the inbox ever took
    std::string held_;
};

struct RoomCase {
    const char* name;
    size_t bytes;
    int capacity;  // below 0: no receiveRoom
};

class ReceiveRoomTest : public testing::TestWithParam<RoomCase> {};

// The peer sends far more than the inbox takes and then ends the stream:
// every byte arrives in order, no offer passes the room, the end comes last.
TEST_P(ReceiveRoomTest, EveryByteArrivesWithinTheRoomThenTheEnd) {
    const RoomCase& c = GetParam();
    const uint32_t seed = halvo::test::testSeed() + 31;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeededBytes data(seed, c.bytes);
    FifoSender peer;
    ASSERT_TRUE(peer.start());

    JoinedThread writer;
    StreamDigest digest;
    Inbox inbox(c.capacity);
    Recorder rec;
    std::atomic<uint64_t> takenAtEnd{0};
    rec.onError = [&](int) { takenAtEnd = inbox.taken(); };
    auto client = TCPClient::create({std::string("room-") + c.name, 64});
    client->setCallbacks(inbox.callbacks(rec));
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    writer.thread = std::thread([&] { peer.sendThenClose(data.bytes.data(), data.bytes.size()); });

    // The consumer's loop: empty the inbox, then let the transport go on.
    const bool ended = rec.waitUntil([&] {
        if (inbox.drainInto(digest)) client->resumeReceive();
        return !rec.errors().empty() && inbox.held() == 0;
    });
    ASSERT_TRUE(ended) << "drained " << digest.bytes() << " of " << c.bytes;
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(digest.bytes(), c.bytes);
    EXPECT_EQ(digest.hex(), data.md5);
    EXPECT_EQ(takenAtEnd.load(), c.bytes) << "the end came before the last bytes";
    EXPECT_EQ(inbox.overruns(), 0);
    if (c.capacity >= 0) {
        EXPECT_GT(inbox.asked(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, ReceiveRoomTest,
                         testing::Values(RoomCase{"tiny", 256u << 10, 1000}, RoomCase{"inbox", 16u << 20, 262144},
                                         RoomCase{"odd", 3u << 20, 300007},
                                         RoomCase{"unlimited", 4u << 20, -1}),
                         [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// No room at first: nothing is offered, and the end of the stream waits
// behind the bytes. Room given step by step resumes each time, up to the
// room and no further.
TEST(ReceiveRoomGrowTest, NoRoomHoldsEverythingThenGrowingRoomResumes) {
    const uint32_t seed = halvo::test::testSeed() + 37;
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr size_t kBytes = 2u << 20;
    const SeededBytes data(seed, kBytes);
    FifoSender peer;
    ASSERT_TRUE(peer.start());

    JoinedThread writer;
    StreamDigest digest;
    Inbox inbox(0);
    Recorder rec;
    auto client = TCPClient::create({"room-grow", 64});
    client->setCallbacks(inbox.callbacks(rec));
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    std::atomic<bool> sent{false};
    writer.thread = std::thread([&] {
        peer.sendThenClose(data.bytes.data(), data.bytes.size());
        sent = true;
    });

    // Every byte is with the client (the sender finished: the socket and
    // the pipe took them all) and the receiver was asked for room.
    ASSERT_TRUE(rec.waitUntil([&] { return sent.load() && inbox.asked() > 0; }));
    EXPECT_EQ(rec.offers(), 0);
    EXPECT_TRUE(rec.errors().empty()) << "the end overtook the bytes";

    // A first small room: exactly that much comes.
    inbox.setCapacity(1000);
    ASSERT_EQ(client->resumeReceive(), nullptr);
    ASSERT_TRUE(rec.waitUntil([&] { return inbox.held() == 1000; }));
    EXPECT_TRUE(rec.errors().empty());

    // Room growing at each resume, the inbox emptied each time.
    int capacity = 1000;
    const bool ended = rec.waitUntil([&] {
        if (inbox.held() == static_cast<size_t>(capacity) || !rec.errors().empty()) {
            inbox.drainInto(digest);
            capacity = std::min(capacity * 2, 1 << 20);
            inbox.setCapacity(capacity);
            client->resumeReceive();
        }
        return !rec.errors().empty() && inbox.held() == 0;
    });
    inbox.drainInto(digest);
    ASSERT_TRUE(ended) << "drained " << digest.bytes() << " of " << kBytes;
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(digest.bytes(), kBytes);
    EXPECT_EQ(digest.hex(), data.md5);
    EXPECT_EQ(inbox.overruns(), 0);
}

// A resume with nothing waiting changes nothing; one of a closed client is
// refused.
TEST(ReceiveRoomGrowTest, ResumeWithoutWaitingIsHarmless) {
    auto client = TCPClient::create({"room-idle", 64});
    EXPECT_EQ(client->resumeReceive(), nullptr);
    client->close();
    EXPECT_EQ(kutil::errorCode(client->resumeReceive()), error::kNoContext);
}

// What a TLS connection holds of the stream on the client's side: the
// decrypted bytes in the filter's input and the encrypted ones in its
// socket's. Recorded and read on the runner's thread only.
class TlsBacklog {
public:
    // From onConnected: notes the connection and fixes its socket's receive
    // buffer, so that what the kernel holds for it does not grow with the
    // stream.
    void record(const TCPClient& client) {
        auto context =
            std::static_pointer_cast<knet::aio::TCPContext>(knet::aio::TCPManager::instance().findContext(&client));
        if (!context || !context->bev) return;
        filter_ = context->bev;
        socket_ = bufferevent_get_underlying(filter_);
        if (!socket_) return;
        const int fd = bufferevent_getfd(socket_);
        int size = 1 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    size_t held() const {
        if (!socket_) return 0;
        return evbuffer_get_length(bufferevent_get_input(filter_)) + evbuffer_get_length(bufferevent_get_input(socket_));
    }

private:
    bufferevent* filter_ = nullptr;
    bufferevent* socket_ = nullptr;
};

// A receiver over TLS far slower than its sender, taking 4 KiB of each
// offer: the client holds no more than its read high-water mark, the
// kernel's buffers fill and the sender waits for the receiver, instead of
// the body piling up in the client as fast as the sender makes it. Judged
// when the receiver has taken a quarter of the body, from what was seen at
// each offer, so no pace of the machine changes the verdict.
TEST(ReceiveRoomTlsTest, SlowReceiverHoldsTheSenderBackAtTheMark) {
    const halvo::test::TestCertificate& cert = halvo::test::localhostCertificate();
    ASSERT_TRUE(cert.ok);
    FifoSender peer;
    ASSERT_TRUE(peer.start(cert.chainPath, cert.keyPath));
    constexpr uint64_t kBody = 256ull << 20;
    constexpr uint64_t kJudgedAt = kBody / 4;
    constexpr int kMark = 256 << 10;
    constexpr int kTake = 4096;

    JoinedThread writer;
    std::atomic<uint64_t> produced{0};
    std::atomic<bool> finished{false};
    TlsBacklog backlog;
    // Written by the runner's thread, read by the test's.
    std::atomic<uint64_t> taken{0}, largestHeld{0}, producedWhenJudged{0};
    std::atomic<bool> finishedWhenJudged{false};
    Recorder rec;
    rec.consume = [&](const char*, int length) {
        largestHeld = std::max<uint64_t>(largestHeld.load(), backlog.held());
        const int n = std::min(length, kTake);
        const uint64_t before = taken.fetch_add(static_cast<uint64_t>(n));
        if (before < kJudgedAt && before + static_cast<uint64_t>(n) >= kJudgedAt) {
            finishedWhenJudged = finished.load();
            producedWhenJudged = produced.load();
        }
        return n;
    };
    auto client = SSLClient::create({"room-tls-slow", 64});
    rec.onConnected = [&] { backlog.record(*client); };
    client->setCallbacks(rec.callbacks());
    client->setReadTimeout(0);
    ASSERT_EQ(client->setReadHighWatermark(kMark), nullptr);
    ASSERT_EQ(client->init("localhost", peer.port()), nullptr);
    ASSERT_TRUE(rec.waitConnected()) << testing::PrintToString(rec.errors());
    ASSERT_TRUE(peer.waitServing());
    writer.thread = std::thread([&] {
        peer.sendFrom([&](char* out, size_t room) {
            // Counted before the write: what the sender has made ready to go.
            const size_t n = static_cast<size_t>(std::min<uint64_t>({room, 64u << 10, kBody - produced.load()}));
            std::memset(out, 'b', n);
            produced += n;
            return n;
        });
        finished = true;
    });

    ASSERT_TRUE(rec.waitUntil([&] { return taken.load() >= kJudgedAt || !rec.errors().empty(); }))
        << "taken " << taken.load() << " of " << kBody;
    ASSERT_GE(taken.load(), kJudgedAt) << testing::PrintToString(rec.errors());
    EXPECT_FALSE(finishedWhenJudged.load());
    // Ahead of the receiver by what the kernel's buffers and the peer hold.
    EXPECT_LT(producedWhenJudged.load() - kJudgedAt, kBody / 16) << "produced " << producedWhenJudged.load();
    EXPECT_LE(largestHeld.load(), static_cast<uint64_t>(2 * kMark));
    client->close();
}

}  // namespace
