#include "net/p2p/p2p_context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "net/p2p/p2p_local_service.h"
#include "tests/net/p2p/scripted_protocols.h"

namespace halvo::test::p2p {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// A count that one thread raises and another waits on.
class Progress {
public:
    void bump() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        cond_.notify_all();
    }
    // Waits until the count passes `seen`; false when the patience runs out.
    bool waitBeyond(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] { return count_ > seen; });
    }
    uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    uint64_t count_ = 0;
};

char patternAt(uint64_t i) { return static_cast<char>(i % 251); }

TEST(ContextConcurrency, UpdatesRepliesAndTtlResultsFromEightThreadsWhileStepped) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // Drains its queue on every step, as the real protocols do.
    class DrainingLocal : public ScriptedLocal {
    public:
        kutil::ErrorHolder firstStep() override { return stepBegin(101); }
    };
    auto factory = std::make_shared<ScriptedFactory>();
    P2PContext context(factory);
    context.setClientId({"c", "Surveillance", "m", "1.0.0", "", "", "", "", ""});
    auto proto = std::make_shared<DrainingLocal>();
    factory->local = proto;
    P2PParams p;
    p.iServiceType = 3;
    p.llConnectTimeout = INT64_MAX / 4;  // no time-out while the threads run
    int id = -1;
    ASSERT_EQ(context.createService(p, &id), nullptr);
    context.process();
    ASSERT_TRUE(context.findService(id));

    std::atomic<int> running{kThreads};
    auto wake = context.wakeSemaphore();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                context.updatePassword(id, std::to_string(t));
                context.updateLifeTime(id);
                context.onTtlResult(t + 1, i);
                // A gateway completion arriving on a network thread.
                proto->postMessage(kutil::container::CallbackMessage::create());
            }
            --running;
            wake->notifyAll();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        context.process();
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_until(lock, deadline, [&] {
            return running.load() == 0 || proto->queuedMessages() > 0 || context.pendingMessages() > 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 1000 && (context.pendingMessages() > 0 || proto->queuedMessages() > 0); ++i) {
        context.process();
    }
    ASSERT_TRUE(context.findService(id));
    EXPECT_EQ(context.pendingMessages(), 0);
    EXPECT_EQ(context.ttlStateNow(), 2);
    EXPECT_GE(context.ttlNow(), 1);
    EXPECT_LE(context.ttlNow(), kThreads);
    const std::string password = context.findService(id)->parameters()->strPassword;
    EXPECT_EQ(password.size(), 1u);
    EXPECT_EQ(proto->queuedMessages(), 0);
}

// A local service connected over a protocol that takes what it is given.
struct ConnectedLocal {
    class CountingLocal : public ScriptedLocal {
    public:
        // Waits for data like a real connection: no step wanted on its own.
        kutil::ErrorHolder connectedStep() override { return LocalProtocol::connectedStep(); }
        SendResult send(const char* data, int32_t length) override {
            // Takes at most 1000 bytes a call, so the buffer wraps and refills.
            const int32_t n = length < 1000 ? length : 1000;
            received.append(data, n);
            total += n;
            sent.bump();
            return SendResult{n, 0};
        }
        std::string received;
        std::atomic<uint64_t> total{0};
        Progress sent;
    };

    ManualClock clock;
    std::shared_ptr<CountingLocal> proto = std::make_shared<CountingLocal>();
    std::shared_ptr<P2PLocalService> service = std::make_shared<P2PLocalService>(1, proto, clock.fn());
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    P2PResultBack result;

    ConnectedLocal() {
        auto params = std::make_shared<P2PParams>();
        params->resultCallback = [this](const P2PResultBack& r) { result = r; };
        service->setSemaphore(wake);
        service->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
        proto->script = {{"firstStep", {0}}, {"connectStep", {0}}, {"connectedStep", {}}};
        service->process();
        service->process();
    }
};

TEST(ServiceConcurrency, WriterFillsTheSendBufferWhileTheServiceSends) {
    constexpr uint64_t kBytes = 3 * 1024 * 1024;
    ConnectedLocal c;
    ASSERT_TRUE(c.result.sendBuffer);
    auto record = c.result.sendBuffer;
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        uint64_t next = 0;
        char chunk[4096];
        while (next < kBytes) {
            const uint64_t seen = c.proto->sent.count();
            const int32_t room = record->locked([](kutil::container::SystemBuffer& b) { return b.writableSize(); });
            const int32_t n = static_cast<int32_t>(std::min<uint64_t>({sizeof chunk, kBytes - next, uint64_t(room)}));
            if (n <= 0) {
                if (!c.proto->sent.waitBeyond(seen)) return;
                continue;
            }
            for (int32_t i = 0; i < n; ++i) chunk[i] = patternAt(next + i);
            record->locked([&](kutil::container::SystemBuffer& b) { return b.write(chunk, n) == nullptr; });
            next += n;
            written = next;
            c.wake->notifyAll();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (c.proto->total < kBytes && std::chrono::steady_clock::now() < deadline) {
        c.service->process();
        std::unique_lock<std::mutex> lock(c.wake->mutex);
        c.wake->cond.wait_until(lock, deadline, [&] {
            return written.load() > c.proto->total.load() || c.proto->total.load() >= kBytes;
        });
    }
    writer.join();
    ASSERT_EQ(c.proto->total.load(), kBytes);
    ASSERT_EQ(c.proto->received.size(), kBytes);
    for (uint64_t i = 0; i < kBytes; ++i) {
        if (c.proto->received[i] != patternAt(i)) {
            FAIL() << "byte " << i << " out of order";
        }
    }
}

TEST(ServiceConcurrency, TransportFillsTheReceiveBufferWhileAReaderDrains) {
    constexpr uint64_t kBytes = 3 * 1024 * 1024;
    ConnectedLocal c;
    ASSERT_TRUE(c.result.recvBuffer);
    auto record = c.result.recvBuffer;
    Progress produced;
    Progress drained;
    std::thread transport([&] {
        uint64_t next = 0;
        char chunk[3000];
        while (next < kBytes) {
            const uint64_t seen = drained.count();
            const int32_t room = record->locked([](kutil::container::SystemBuffer& b) { return b.writableSize(); });
            const int32_t n = static_cast<int32_t>(std::min<uint64_t>({sizeof chunk, kBytes - next, uint64_t(room)}));
            if (n <= 0) {
                if (!drained.waitBeyond(seen)) return;
                continue;
            }
            for (int32_t i = 0; i < n; ++i) chunk[i] = patternAt(next + i);
            record->locked([&](kutil::container::SystemBuffer& b) { return b.write(chunk, n) == nullptr; });
            next += n;
            produced.bump();
        }
    });
    uint64_t read = 0;
    bool inOrder = true;
    char out[5000];
    while (read < kBytes) {
        const uint64_t seen = produced.count();
        const int32_t n = record->locked([&](kutil::container::SystemBuffer& b) {
            int32_t take = std::min<int32_t>(b.readableSize(), sizeof out);
            if (take > 0 && !b.peek(0, take, out) && !b.consume(take)) return take;
            return 0;
        });
        if (n == 0) {
            if (!produced.waitBeyond(seen)) break;
            continue;
        }
        for (int32_t i = 0; i < n; ++i) inOrder = inOrder && out[i] == patternAt(read + i);
        read += n;
        drained.bump();
    }
    transport.join();
    EXPECT_EQ(read, kBytes);
    EXPECT_TRUE(inOrder);
}

TEST(ContextConcurrency, OwnThreadSendsWhatThePipeWritesAfterConnecting) {
    auto factory = std::make_shared<ScriptedFactory>();
    P2PContext context(factory);
    context.setClientId({"c", "Surveillance", "m", "1.0.0", "", "", "", "", ""});
    auto proto = std::make_shared<ConnectedLocal::CountingLocal>();
    proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
    factory->local = proto;
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<LockedBuffer> sendBuffer;
    P2PParams p;
    p.iServiceType = 3;
    p.resultCallback = [&](const P2PResultBack& r) {
        std::lock_guard<std::mutex> lock(m);
        sendBuffer = r.sendBuffer;
        cv.notify_all();
    };
    ASSERT_EQ(context.start(), nullptr);
    int id = -1;
    ASSERT_EQ(context.createService(p, &id), nullptr);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return sendBuffer != nullptr; }));
    }
    // The service now waits without a deadline of its own: only the write wakes it.
    const uint64_t seen = proto->sent.count();
    sendBuffer->locked([](kutil::container::SystemBuffer& b) { return b.writeString("play") == nullptr; });
    EXPECT_TRUE(proto->sent.waitBeyond(seen));
    context.stop();
    EXPECT_EQ(proto->total.load(), 4u);
}

}  // namespace
}  // namespace halvo::test::p2p
