#include "net/gateway/http_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/aio/http_peers.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/net/gateway/http_service_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

// Requests from many threads to the HTTP service (answered on the clients'
// runner threads) and to a service that answers on the worker, with cancels,
// domain changes, network resets and follow-up requests sent from inside
// handlers meanwhile.

namespace {

using knet::gateway::HTTPService;
using knet::gateway::ServiceGateway;
using halvo::test::HttpNginx;
using namespace halvo::test::gateway;

constexpr char kHttp[] = "service.http";
constexpr char kWorkerService[] = "service.worker";
constexpr int kSenders = 8;
constexpr int kPerSender = 120;

// Every handler call per id, from any thread.
class Tally {
public:
    knet::gateway::CompletionHandler handler(std::function<void(const Completion&)> then = {}) {
        return [this, then](uint32_t id, knet::gateway::Error error,
                            std::shared_ptr<knet::gateway::Response> response,
                            std::shared_ptr<std::string> body) {
            Completion c{id, error, std::move(response), std::move(body), {}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_[id].push_back(c);
            }
            if (then) then(c);
        };
    }
    std::vector<Completion> of(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = calls_.find(id);
        return it == calls_.end() ? std::vector<Completion>{} : it->second;
    }
    // True once every id of `ids` has been answered.
    bool waitForAll(const std::vector<uint32_t>& ids) {
        const auto end = std::chrono::steady_clock::now() + kPatience * 4;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                bool all = true;
                for (uint32_t id : ids) {
                    if (calls_.find(id) == calls_.end()) {
                        all = false;
                        break;
                    }
                }
                if (all) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    size_t maxCallsPerId() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t most = 0;
        for (const auto& entry : calls_) most = std::max(most, entry.second.size());
        return most;
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<Completion>> calls_;
};

int statusOf(const Completion& c) {
    auto response = std::dynamic_pointer_cast<knet::gateway::HTTPResponse>(c.response);
    return response ? static_cast<int>(response->status) : -1;
}

class HTTPServiceConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        std::string locations = "    location / { return 200 \"c\"; }\n";
        if (std::ifstream(HttpNginx::kEchoModule).good()) {
            locations += "    location /slow { echo_sleep 0.3; echo \"s\"; }\n";
        } else {
            locations += "    location /slow { return 200 \"s\"; }\n";
        }
        ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) + ";\n" +
                                    locations + "  }\n",
                                {nginx.port(0)}))
            << nginx.errorLog();
        ASSERT_TRUE(gateway.start());
        gateway.registerService(kHttp, std::make_shared<HTTPService>("http://127.0.0.1", nginx.port(0)));
        gateway.registerService(kWorkerService, std::make_shared<FakeService>("worker", events));
    }
    void TearDown() override { gateway.stop(); }

    HttpNginx nginx;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    ServiceGateway gateway;
    Tally tally;
};

TEST_F(HTTPServiceConcurrencyTest, RequestsFromEightThreadsAreAnsweredOnceEach) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mutex idsMutex;
    std::vector<uint32_t> mustAnswer;  // guarded by idsMutex
    std::vector<uint32_t> followUps;   // guarded by idsMutex
    std::atomic<bool> sendersDone{false};

    // A handler of some HTTP requests sends one more from the runner thread.
    std::function<void(const Completion&)> followUp = [&](const Completion&) {
        auto request = keepAliveRequest("/follow");
        const uint32_t id = gateway.sendRequest(kHttp, request, tally.handler());
        std::lock_guard<std::mutex> lock(idsMutex);
        followUps.push_back(id);
    };

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            std::mt19937 random(seed + static_cast<uint32_t>(s));
            std::vector<uint32_t> mine;
            for (int i = 0; i < kPerSender; ++i) {
                const unsigned roll = random() % 10;
                if (roll < 3) {
                    mine.push_back(gateway.sendRequest(kWorkerService, makeRequest("/w"), tally.handler()));
                    continue;
                }
                auto request = roll < 7 ? keepAliveRequest("/k") : httpRequest(roll == 9 ? "/slow" : "/p");
                if (roll == 8) {
                    // Cancelled at once: answered at most once, never checked.
                    const uint32_t id = gateway.sendRequest(kHttp, request, tally.handler());
                    gateway.cancelRequestById(kHttp, id);
                    continue;
                }
                if (roll == 9 && i % 3 == 0) {
                    const uint32_t id = gateway.sendRequest(kHttp, request, tally.handler());
                    gateway.cancelRequest(kHttp, request);
                    (void)id;
                    continue;
                }
                mine.push_back(gateway.sendRequest(kHttp, request,
                                                   tally.handler(roll == 4 ? followUp : nullptr)));
            }
            std::lock_guard<std::mutex> lock(idsMutex);
            mustAnswer.insert(mustAnswer.end(), mine.begin(), mine.end());
        });
    }
    // Configuration and network changes while the senders run.
    std::thread changer([&] {
        for (int i = 0; !sendersDone.load() && i < 50; ++i) {
            auto message = std::make_shared<knet::gateway::AlterDomainMessage>();
            message->sslCN = "cn-" + std::to_string(i);
            gateway.postServiceConfig(kHttp, message);
            if (i % 10 == 0) gateway.onNetworkChange();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& t : senders) t.join();
    sendersDone = true;
    changer.join();

    std::vector<uint32_t> all;
    {
        std::lock_guard<std::mutex> lock(idsMutex);
        all = mustAnswer;
    }
    ASSERT_TRUE(tally.waitForAll(all));
    for (uint32_t id : all) {
        const auto calls = tally.of(id);
        ASSERT_EQ(calls.size(), 1u) << "id " << id;
        EXPECT_EQ(calls[0].error.code, 0) << "id " << id;
    }
    // The follow-ups sent from handlers are all in by now or soon.
    std::vector<uint32_t> chained;
    {
        std::lock_guard<std::mutex> lock(idsMutex);
        chained = followUps;
    }
    ASSERT_TRUE(tally.waitForAll(chained));
    for (uint32_t id : chained) EXPECT_EQ(statusOf(tally.of(id).at(0)), 200);
    EXPECT_EQ(tally.maxCallsPerId(), 1u) << "no handler ran twice";
}

TEST_F(HTTPServiceConcurrencyTest, ServiceRemovedWhileRequestsRunAnswersEachOnce) {
    std::vector<uint32_t> ids;
    std::vector<std::thread> senders;
    std::mutex idsMutex;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            std::vector<uint32_t> mine;
            for (int i = 0; i < 10; ++i) {
                mine.push_back(gateway.sendRequest(kHttp, keepAliveRequest(i % 2 ? "/slow" : "/p"),
                                                   tally.handler()));
            }
            std::lock_guard<std::mutex> lock(idsMutex);
            ids.insert(ids.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : senders) t.join();
    // Removed while some of them are on the wire: each gets its reply or
    // the removed service's error, once.
    gateway.unregisterService(kHttp);
    ASSERT_TRUE(tally.waitForAll(ids));
    for (uint32_t id : ids) {
        const auto calls = tally.of(id);
        ASSERT_EQ(calls.size(), 1u);
        const int32_t code = calls[0].error.code;
        EXPECT_TRUE(code == 0 || code == knet::gateway::error::kServiceNotRegistered) << code;
    }
    EXPECT_EQ(tally.maxCallsPerId(), 1u);
}

}  // namespace
