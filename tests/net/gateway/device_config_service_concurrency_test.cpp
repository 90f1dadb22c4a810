// The device configuration service under load from many threads: senders
// and cancellers on their own threads, answers on the HTTP clients' runner
// threads or on answering threads of a cloud protocol, releases on the
// gateway worker. Every request ends at most once, and never more than two
// per device are out at a time.

#include "net/gateway/device_config_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/gateway/device_config_request.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using halvo::test::gateway::kPatience;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::DeviceConfigService;
using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::DevicePassthroughProtocol;
using knet::gateway::Error;
using knet::gateway::Request;
using knet::gateway::RequestDelegate;
using knet::gateway::ServiceGateway;
using nlohmann::json;

constexpr const char* kService = "service.device";
constexpr int kSenders = 8;
constexpr int kPerSender = 24;
constexpr int kDevices = 4;

struct Sent {
    uint32_t id = 0;
    bool cancelled = false;
};

// Sends kPerSender requests from each of kSenders threads, cancelling about
// one in five by id at once; returns what was sent.
std::vector<Sent> sendFromThreads(ServiceGateway& gateway, Completions& completions,
                                  const std::function<std::shared_ptr<Request>(int device)>& make) {
    const uint32_t seed = halvo::test::testSeed();
    std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            std::vector<Sent> mine;
            for (int i = 0; i < kPerSender; ++i) {
                const int device = static_cast<int>(random() % kDevices);
                const int tag = 1 + static_cast<int>(random() % 3);
                Sent s;
                s.id = gateway.sendRequestDelegate(kService, make(device), tag,
                                                   RequestDelegate(completions.handler()));
                if (random() % 5 == 0) {
                    gateway.cancelRequestById(kService, s.id);
                    s.cancelled = true;
                }
                mine.push_back(s);
            }
            std::lock_guard<std::mutex> lock(mutex);
            sent.insert(sent.end(), mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads) thread.join();
    return sent;
}

// Waits until every request that was not cancelled has completed.
bool waitForUncancelled(Completions& completions, const std::vector<Sent>& sent) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        bool all = true;
        for (const Sent& s : sent) {
            if (!s.cancelled && completions.of(s.id).empty()) {
                all = false;
                break;
            }
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void expectEachEndedAtMostOnce(Completions& completions, const std::vector<Sent>& sent) {
    for (const Sent& s : sent) {
        const auto calls = completions.of(s.id);
        EXPECT_LE(calls.size(), 1u) << "request " << s.id;
        if (!s.cancelled) {
            EXPECT_EQ(calls.size(), 1u) << "request " << s.id;
        }
        for (const Completion& c : calls) EXPECT_EQ(c.error.code, 0) << "request " << s.id;
    }
}

TEST(DeviceConfigServiceConcurrency, DirectRoadFromManyThreads) {
    SCOPED_TRACE("seed " + std::to_string(halvo::test::testSeed()));
    halvo::test::TempDir dir;
    std::ofstream(dir.file("camera.json"))
        << json({{"modules", {{"probe", {{"quick", {{"label", "quick"}}}}}}}}).dump();
    halvo::test::Simulator camera(halvo::test::Simulator::Kind::Camera);
    ASSERT_TRUE(camera.start({"--scenario", dir.file("camera.json"), "--coap-port", "-1"}))
        << camera.error();
    const int port = camera.port("http");

    Completions completions;
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.registerService(kService, DeviceConfigService::create());
    const auto body = std::make_shared<std::string>(R"({"method":"get","probe":{"name":"quick"}})");
    auto sent = sendFromThreads(gateway, completions, [&](int device) {
        auto request = std::make_shared<DeviceConfigRequest>();
        request->deviceId = "DEV" + std::to_string(device);
        request->deviceHost = "127.0.0.1";
        request->port = port;
        request->body = body;
        return request;
    });
    ASSERT_TRUE(waitForUncancelled(completions, sent));
    gateway.stop();
    expectEachEndedAtMostOnce(completions, sent);
    for (const Completion& c : completions.all()) {
        ASSERT_TRUE(c.body);
        EXPECT_NE(c.body->find("\"label\":\"quick\""), std::string::npos);
    }
}

// A cloud protocol whose calls are answered by threads of its own, counting
// the calls of each device that are out at once.
class AnsweringProtocol : public DevicePassthroughProtocol {
public:
    explicit AnsweringProtocol(int threads) {
        for (int i = 0; i < threads; ++i) answerers_.emplace_back([this] { answerLoop(); });
    }
    ~AnsweringProtocol() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        for (auto& thread : answerers_) thread.join();
    }

    int32_t send(uint32_t id, std::shared_ptr<Request> request, RequestDelegate delegate) override {
        const std::string key =
            std::static_pointer_cast<DeviceGenericConfigRequest>(request)->targetKey();
        std::lock_guard<std::mutex> lock(mutex_);
        const int now = ++out_[key];
        if (now > maxOut_) maxOut_ = now;
        calls_.push_back(Call{id, key, std::move(delegate)});
        cond_.notify_one();
        return 0;
    }

    int maxOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxOut_;
    }

private:
    struct Call {
        uint32_t id;
        std::string key;
        RequestDelegate delegate;
    };

    void answerLoop() {
        for (;;) {
            Call call;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cond_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
                if (calls_.empty()) return;
                call = std::move(calls_.front());
                calls_.pop_front();
                // Counted down before the answer: the slot is free only
                // once the service has seen it.
                --out_[call.key];
            }
            call.delegate.complete(call.id, Error(0), nullptr,
                                   std::make_shared<std::string>(call.key));
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    // Guarded by mutex_.
    bool stopping_ = false;
    std::deque<Call> calls_;
    std::map<std::string, int> out_;
    int maxOut_ = 0;
    std::vector<std::thread> answerers_;
};

TEST(DeviceConfigServiceConcurrency, CloudRoadKeepsTwoPerDevice) {
    SCOPED_TRACE("seed " + std::to_string(halvo::test::testSeed()));
    auto protocol = std::make_shared<AnsweringProtocol>(3);
    auto service = DeviceConfigService::create();
    service->setPassthrough(protocol);
    Completions completions;
    {
        ServiceGateway gateway;
        ASSERT_TRUE(gateway.start());
        gateway.registerService(kService, service);
        auto sent = sendFromThreads(gateway, completions, [](int device) {
            auto request = std::make_shared<DeviceConfigRequest>();
            request->mode = DeviceGenericConfigRequest::kModePassthrough;
            request->deviceId = "DEV" + std::to_string(device);
            request->cloudDeviceId = "C" + std::to_string(device);
            return request;
        });
        ASSERT_TRUE(waitForUncancelled(completions, sent));
        gateway.stop();
        expectEachEndedAtMostOnce(completions, sent);
    }
    service.reset();
    EXPECT_LE(protocol->maxOut(), 2);
    EXPECT_GE(protocol->maxOut(), 1);
}

}  // namespace
