#include "net/aio/udt_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/udt_error.h"
#include "tests/net/aio/udt_peers.h"

// UDT's own threads share its packet buffers without locks that the race
// detector can see (the library is not instrumented): those reports are the
// library's, not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libudt.so\n"
           "deadlock:libudt.so\n";
}

namespace {

using halvo::test::HandedOverSockets;
using knet::aio::ClientCallbacks;
using knet::aio::RunnerOptions;
using knet::aio::UDTClient;
namespace error = knet::aio::error;

const RunnerOptions kStream{"stream", 200};

// Counts bytes and errors of one client.
struct Counter {
    std::mutex mutex;
    std::condition_variable cond;
    bool connected = false;
    uint64_t bytes = 0;
    std::vector<int> errors;

    ClientCallbacks callbacks() {
        ClientCallbacks cb;
        cb.onConnected = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            connected = true;
            cond.notify_all();
        };
        cb.onReceive = [this](const char*, int length) {
            std::lock_guard<std::mutex> lock(mutex);
            bytes += static_cast<uint64_t>(length);
            cond.notify_all();
            return length;
        };
        cb.onError = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(code);
            cond.notify_all();
        };
        return cb;
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::minutes(2), done);
    }
};

// Waits until every runner of `group` has finished what it was doing, so
// that no callback holds a client any more.
void drainRunners(const std::string& group) {
    auto& pool = knet::aio::RunnerPool::instance();
    for (size_t i = 0; i < pool.runnerCount(group); ++i) {
        knet::aio::Runner* runner = pool.getRunner(group, static_cast<int64_t>(i));
        std::promise<void> passed;
        if (runner && runner->post([&] { passed.set_value(); })) passed.get_future().wait();
    }
}

// Keeps sending until told to stop or the connection refuses for good.
void sendUntil(UDTClient& client, const std::atomic<bool>& stop, uint64_t* sent) {
    const std::string block(16 * 1024, 's');
    while (!stop) {
        auto r = client.send(block.data(), static_cast<int>(block.size()));
        if (r.failed()) {
            if (r.code() != error::udt::kSendBufferFull) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        *sent += static_cast<uint64_t>(r.count());
    }
}

TEST(UdtConcurrencyTest, BothWaysAtOnceThenOneSideCloses) {
    HandedOverSockets sockets;
    ASSERT_TRUE(sockets.prepare(kStream));
    Counter ca, cb;
    auto a = UDTClient::create(kStream);
    auto b = UDTClient::create(kStream);
    const halvo::test::CloseAtEnd closeAtEnd(a, b);
    a->setCallbacks(ca.callbacks());
    b->setCallbacks(cb.callbacks());
    ASSERT_EQ(a->attachSocket(sockets.fd(0)), nullptr);
    ASSERT_EQ(b->attachSocket(sockets.fd(1)), nullptr);
    ASSERT_EQ(a->init("127.0.0.1", sockets.port(1)), nullptr);
    ASSERT_EQ(b->init("127.0.0.1", sockets.port(0)), nullptr);
    ASSERT_TRUE(ca.waitFor([&] { return ca.connected || !ca.errors.empty(); }) && ca.connected);
    ASSERT_TRUE(cb.waitFor([&] { return cb.connected || !cb.errors.empty(); }) && cb.connected);

    std::atomic<bool> stop{false};
    uint64_t sentA = 0, sentB = 0;
    std::thread ta([&] { sendUntil(*a, stop, &sentA); });
    std::thread tb([&] { sendUntil(*b, stop, &sentB); });
    ASSERT_TRUE(ca.waitFor([&] { return ca.bytes >= (256u << 10); }));
    ASSERT_TRUE(cb.waitFor([&] { return cb.bytes >= (256u << 10); }));
    // One side goes while both are busy: the other learns of it.
    a->close();
    ASSERT_TRUE(cb.waitFor([&] { return !cb.errors.empty(); }));
    stop = true;
    ta.join();
    tb.join();
    EXPECT_TRUE(ca.errors.empty());
    b->close();
    drainRunners(kStream.name);
}

}  // namespace
