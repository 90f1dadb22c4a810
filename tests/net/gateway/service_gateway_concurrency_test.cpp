#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/fixed_seed.h"
#include "util/container/callback_message.h"
#include "util/container/msg_queue.h"

// Senders on many threads, services answering on the worker and on a thread
// standing in for a network runner, and configuration changes meanwhile.

namespace {

using namespace halvo::test::gateway;
using knet::gateway::BaseResponseInterceptor;
using knet::gateway::ServiceGateway;

constexpr char kWorker[] = "ServiceGateway";
constexpr char kRunner[] = "net-runner";
constexpr int kSenders = 8;

// Hands every request to a thread of its own, as a network service hands it
// to a runner: that thread completes it, runs the response interceptors and
// then leaves a note in the service's own queue, whose not-empty signal is
// the gateway semaphore; process() takes the notes back on the worker, the
// way a finished connection is recycled.
class RunnerService : public knet::gateway::Service {
public:
    RunnerService() : notes_(0, true) {
        runner_ = std::thread([this] { runnerLoop(); });
    }

    // Completes whatever it still holds before it goes.
    ~RunnerService() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        runner_.join();
    }

    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) override {
        notes_.setNotEmptySemaphore(semaphore);
        Service::setSemaphore(std::move(semaphore));
    }

    int64_t nextTimeout() override { return notes_.size() > 0 ? 0 : INT64_MAX; }

    void process() override {
        while (notes_.size() > 0) {
            notes_.pop();
            recycled.fetch_add(1);
        }
    }

    void handleRequest(QueuedRequest& queued) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_.push_back(queued);
        }
        cond_.notify_one();
    }

    std::atomic<int> recycled{0};

private:
    void runnerLoop() {
        kutil::threads::setThreadName(kRunner);
        for (;;) {
            std::deque<QueuedRequest> taken;
            bool stopping;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cond_.wait_for(lock, kPatience, [this] { return stopping_ || !work_.empty(); });
                taken.swap(work_);
                stopping = stopping_;
            }
            for (QueuedRequest& q : taken) {
                auto response = std::make_shared<HTTPResponse>(
                    200, std::unordered_map<std::string, std::string>{});
                auto body = std::make_shared<std::string>("runner");
                q.delegate.complete(q.id, Error(0), response, body);
                runResponseInterceptors(q.request, response, body);
                notes_.push(kutil::container::CallbackMessage::create());
            }
            if (stopping) return;
        }
    }

    kutil::container::MsgQueue notes_;

    // Guards work_ and stopping_.
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<QueuedRequest> work_;
    bool stopping_ = false;

    std::thread runner_;
};

class CountingInterceptor : public BaseResponseInterceptor {
public:
    int onResponse(std::shared_ptr<Request>, std::shared_ptr<Response>,
                   std::shared_ptr<std::string>) override {
        calls.fetch_add(1);
        return 0;
    }
    std::atomic<int> calls{0};
};

struct Sent {
    uint32_t id;
    std::string service;
};

TEST(ServiceGatewayConcurrencyTest, EightSendersWhileServicesAnswer) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int kPerSender = 600;
    const std::string names[] = {"worker", "runner", "missing"};

    Completions done;  // outlives the gateway and the services that call it
    auto log = std::make_shared<EventLog>();
    auto runner = std::make_shared<RunnerService>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerServices(
        {{"worker", std::make_shared<FakeService>("worker", log)}, {"runner", runner}});

    std::vector<std::vector<Sent>> sent(kSenders);
    std::atomic<bool> sending{true};

    // Changes that cross the sends: interceptors, configuration, cancels and
    // network changes, from a thread of their own.
    std::thread changer([&] {
        std::mt19937 random(seed);
        auto interceptor = std::make_shared<CountingInterceptor>();
        while (sending.load()) {
            switch (random() % 4) {
                case 0:
                    gateway.addInterceptor(ServiceGateway::kAllServices, "count", interceptor);
                    break;
                case 1:
                    gateway.removeInterceptor(ServiceGateway::kAllServices, "count");
                    break;
                case 2:
                    gateway.postServiceConfig("worker", std::make_shared<TextConfig>("c"));
                    break;
                default:
                    gateway.onNetworkChange();
                    break;
            }
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            std::mt19937 random(seed + static_cast<uint32_t>(s));
            for (int i = 0; i < kPerSender; ++i) {
                const std::string& name = names[random() % 3];
                auto request = makeRequest(std::to_string(s) + "." + std::to_string(i));
                const uint32_t id = gateway.sendRequest(name, request, done.handler());
                sent[s].push_back({id, name});
                // The fake services answer every request, cancelled or not,
                // so a cancel never changes the count of handler calls.
                if (random() % 8 == 0) gateway.cancelRequest(name, request);
                if (random() % 8 == 1) gateway.cancelRequestById(name, id);
            }
        });
    }
    for (std::thread& t : senders) t.join();
    sending.store(false);
    changer.join();

    const size_t total = static_cast<size_t>(kSenders) * kPerSender;
    ASSERT_TRUE(done.waitFor(total));

    std::map<uint32_t, std::string> target;
    int toRunner = 0;
    for (const auto& perSender : sent) {
        for (const Sent& entry : perSender) {
            EXPECT_NE(entry.id, 0u);
            EXPECT_TRUE(target.emplace(entry.id, entry.service).second) << "id twice: " << entry.id;
            if (entry.service == "runner") ++toRunner;
        }
    }
    std::set<uint32_t> answered;
    for (const Completion& c : done.all()) {
        ASSERT_TRUE(answered.insert(c.id).second) << "handler twice for " << c.id;
        const std::string& service = target.at(c.id);
        if (service == "missing") {
            EXPECT_EQ(c.error.code, knet::gateway::error::kServiceNotRegistered);
            EXPECT_EQ(c.thread, kWorker);
        } else {
            EXPECT_EQ(c.error.code, 0);
            EXPECT_EQ(c.thread, service == "runner" ? kRunner : kWorker);
        }
    }
    EXPECT_EQ(answered.size(), total);

    // Every note the runner left is taken back on the worker.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (runner->recycled.load() < toRunner && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(runner->recycled.load(), toRunner);
}

TEST(ServiceGatewayConcurrencyTest, StopWhileSendersRunAnswersEveryRequestOnce) {
    constexpr int kPerSender = 400;
    Completions done;
    auto runner = std::make_shared<RunnerService>();
    std::vector<std::vector<uint32_t>> ids(kSenders);
    {
        ServiceGateway gateway;
        ASSERT_TRUE(gateway.start());
        gateway.registerService("runner", runner);

        std::atomic<int> sentSoFar{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kPerSender; ++i) {
                    const char* name = i % 2 ? "runner" : "missing";
                    ids[s].push_back(gateway.sendRequest(name, makeRequest("r"), done.handler()));
                    sentSoFar.fetch_add(1);
                }
            });
        }
        // Stop somewhere in the middle of the sends; what comes after waits
        // in the queue until the gateway is destroyed.
        while (sentSoFar.load() < kSenders * kPerSender / 3) std::this_thread::yield();
        gateway.stop();
        for (std::thread& t : senders) t.join();
    }
    runner.reset();  // completes what it still held

    std::set<uint32_t> answered;
    for (const Completion& c : done.all()) {
        EXPECT_TRUE(answered.insert(c.id).second) << "handler twice for " << c.id;
    }
    size_t total = 0;
    for (const auto& perSender : ids) {
        for (uint32_t id : perSender) {
            EXPECT_EQ(answered.count(id), 1u) << "no handler call for " << id;
            ++total;
        }
    }
    EXPECT_EQ(answered.size(), total);
}

}  // namespace
