// The device request channel under threads: callers on several threads
// share the parameter records of a few devices whose tokens keep expiring,
// so logins on callers' threads and on network threads store tokens while
// other channels build requests from them; a canceller thread cancels
// channels in flight. Every synchronous call returns, every asynchronous
// callback runs at most once (exactly once when its channel was not
// cancelled), and every reply is one the device could have given.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "business/device/device_request_error.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceRequestImpl;
using kbusiness::device::DeviceResponse;
using nlohmann::json;

constexpr int kThreads = 6;
constexpr int kCallsPerThread = 16;
constexpr int kDevices = 3;
constexpr const char* kPassword = "Thr3ad-Pa55";
const std::string kRequest = R"({"method":"get","device_info":{"name":["basic_info"]}})";

// A reply the device could have given this caller: its answer, or its
// refusal of a token that expired between the login and the resend (or
// that another login replaced), or code 1 for a cancelled channel.
bool plausible(const DeviceResponse& reply) {
    if (reply.code == kbusiness::device::error::kCancelled) return true;
    if (reply.code != 0) return false;
    const json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object()) return false;
    const int code = body.value("error_code", 1);
    return code == 0 || code == -40401;
}

// Channels in flight, for the canceller to pick from.
class InFlight {
public:
    void add(const std::shared_ptr<DeviceRequestImpl>& channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.push_back(channel);
    }
    std::shared_ptr<DeviceRequestImpl> pick(std::mt19937& random) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (channels_.empty()) return nullptr;
        const size_t at = random() % channels_.size();
        auto channel = channels_[at].lock();
        channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(at));
        return channel;
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<DeviceRequestImpl>> channels_;
};

// Callbacks of one asynchronous send.
struct AsyncCall {
    std::mutex mutex;
    std::condition_variable cond;
    int calls = 0;  // guarded by mutex
    bool plausible = true;
    std::shared_ptr<DeviceRequestImpl> channel;
};

TEST(DeviceRequestImplConcurrency, SharedDevicesWithExpiringTokensAndCancels) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    LoginCamera camera;
    ASSERT_TRUE(camera.start({"--encrypt-types", "1", "--token-requests", "3", "--lock-after", "0", "--account",
                              std::string("admin=") + kPassword}))
        << camera.error();
    DirectRoad road;
    std::vector<std::shared_ptr<DeviceCommParam>> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(camera.param(kPassword, "admin", "dev-" + std::to_string(i)));
    }

    InFlight inFlight;
    std::atomic<bool> callersDone{false};
    std::atomic<int> implausible{0};
    std::vector<std::shared_ptr<AsyncCall>> asyncCalls;
    std::mutex asyncMutex;

    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            std::mt19937 random(seed + static_cast<uint32_t>(t));
            for (int i = 0; i < kCallsPerThread; ++i) {
                auto channel = road.channel(devices[random() % devices.size()]);
                inFlight.add(channel);
                if (random() % 2 == 0) {
                    if (!plausible(channel->sendSync(kRequest, 1, -1))) ++implausible;
                    continue;
                }
                auto call = std::make_shared<AsyncCall>();
                call->channel = channel;
                {
                    std::lock_guard<std::mutex> lock(asyncMutex);
                    asyncCalls.push_back(call);
                }
                std::weak_ptr<AsyncCall> weakCall = call;
                channel->sendAsync(
                    kRequest,
                    [weakCall](DeviceResponse& reply) {
                        auto c = weakCall.lock();
                        if (!c) return;
                        std::lock_guard<std::mutex> lock(c->mutex);
                        ++c->calls;
                        c->plausible = c->plausible && plausible(reply);
                        c->cond.notify_all();
                    },
                    1, -1);
            }
        });
    }
    std::thread canceller([&] {
        std::mt19937 random(seed ^ 0x9e3779b9u);
        while (!callersDone.load()) {
            if (auto channel = inFlight.pick(random); channel && random() % 3 == 0) channel->markCancelled();
            std::this_thread::yield();
        }
    });
    for (auto& caller : callers) caller.join();
    callersDone.store(true);
    canceller.join();

    EXPECT_EQ(implausible.load(), 0);
    for (const auto& call : asyncCalls) {
        std::unique_lock<std::mutex> lock(call->mutex);
        if (!call->channel->cancelled.load()) {
            // Not cancelled: its callback comes, once.
            EXPECT_TRUE(call->cond.wait_for(lock, std::chrono::seconds(60), [&] { return call->calls > 0; }));
        }
        EXPECT_LE(call->calls, 1);
        EXPECT_TRUE(call->plausible);
    }
    // The async channels go before the road, with their callbacks done or dropped.
    asyncCalls.clear();

    // Tokens did run out under the callers: devices were logged into again
    // and again while other channels used their records.
    int logins = 0;
    for (const std::string& line : camera.simulator().logLines()) {
        const json entry = json::parse(line, nullptr, false);
        if (entry.is_object() && entry.contains("login") && entry["login"].value("outcome", "") == "token") ++logins;
    }
    EXPECT_GT(logins, kDevices);
}

}  // namespace
