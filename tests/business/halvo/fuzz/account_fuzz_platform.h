#pragma once

// What the account harnesses share: a business gateway whose platform and
// consumer-cloud services answer every request at once, on the gateway's
// worker, with the next reply the input holds (the STUN address request
// gets a fixed, well-formed answer), and a record of the callbacks a call
// made, waited for with a deadline.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace halvo::fuzz::account {

// The byte between two replies of one input: no UTF-8 text holds it.
constexpr uint8_t kReplySeparator = 0xFF;
constexpr const char* kStunIp = "198.51.100.7";
// The path of the harness's own round trip through the service.
constexpr const char* kDrainPath = "/drain";
// Long enough for a loaded machine; a call that never ends trips it.
constexpr auto kCallDeadline = std::chrono::seconds(8);

// The pieces of `data` between separators, at most `most` (the last takes
// the rest, separators included).
inline std::vector<std::string> splitReplies(const uint8_t* data, size_t size, size_t most) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == kReplySeparator && pieces.size() < most) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    return pieces;
}

class ScriptedService : public knet::gateway::Service {
public:
    // The replies of the next requests in order, then no body at all; every
    // response carries `setCookie` as its "Set-Cookie" header.
    void script(std::vector<std::string> replies, std::string setCookie) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_ = std::move(replies);
        next_ = 0;
        setCookie_ = std::move(setCookie);
    }

    int64_t nextTimeout() override { return INT64_MAX; }

    void handleRequest(knet::gateway::QueuedRequest& queued) override {
        const auto* http = dynamic_cast<const knet::gateway::HTTPRequest*>(queued.request.get());
        const std::string path = http ? http->path : std::string();
        std::shared_ptr<std::string> body;
        std::string cookie;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The harness's own round trip takes no reply of the script.
            if (path == kDrainPath) {
                body.reset();
            } else if (path == kbusiness::HalvoBusiness::HalvoProtocolSpec::kStunUrlPath) {
                body = std::make_shared<std::string>(std::string(R"({"error_code":0,"result":{"ip":")") + kStunIp +
                                                     "\"}}");
            } else if (next_ < replies_.size()) {
                body = std::make_shared<std::string>(replies_[next_++]);
            }
            cookie = setCookie_;
        }
        auto response = std::make_shared<knet::gateway::HTTPResponse>(
            200, std::unordered_map<std::string, std::string>{{"Set-Cookie", cookie}});
        queued.delegate.complete(queued.id, knet::gateway::Error(0), response, body);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> replies_;
    size_t next_ = 0;
    std::string setCookie_;
};

// One business gateway context for the whole process, its platform and
// consumer-cloud services replaced by one scripted service.
struct Platform {
    kbusiness::gateway::SMBServiceGateWayContext context{kbusiness::gateway::defaultGatewayEndpoints()};
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();

    Platform() {
        context.gateway()->registerService(kbusiness::HalvoBusiness::kPlatformService, service);
        context.gateway()->registerService(kbusiness::gateway::SMBServiceGateWayContext::kCloudService, service);
    }

    std::shared_ptr<knet::gateway::ServiceGateway> gateway() const { return context.gateway(); }

    // Returns once every request queued before it has been answered and
    // its callbacks have run: the scripted service answers on the worker,
    // in order. A request a callback sends next may queue behind it: a
    // call of several steps waits for its last callback first.
    void drain() const {
        std::mutex mutex;
        std::condition_variable done;
        bool passed = false;
        kbusiness::HalvoBusiness::sendPlatformRequest(
            gateway(), kDrainPath, std::string(),
            [&](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
                std::shared_ptr<std::string>) {
                std::lock_guard<std::mutex> lock(mutex);
                passed = true;
                done.notify_all();
            });
        std::unique_lock<std::mutex> lock(mutex);
        FUZZ_CHECK(done.wait_for(lock, kCallDeadline, [&] { return passed; }));
    }

    static Platform& instance() {
        static Platform* platform = new Platform;  // lives to the end of the process
        return *platform;
    }
};

// The callbacks of one call: (code, a text the call gave with it).
class Calls {
public:
    void add(int code, std::string value) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(code, std::move(value));
        changed_.notify_all();
    }

    // Waits until `count` callbacks came; aborts past the deadline.
    std::vector<std::pair<int, std::string>> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        FUZZ_CHECK(changed_.wait_for(lock, kCallDeadline, [&] { return calls_.size() >= count; }));
        return calls_;
    }

    // Waits until `done` holds for the callbacks so far; aborts past the
    // deadline.
    template <class Done>
    std::vector<std::pair<int, std::string>> waitUntil(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        FUZZ_CHECK(changed_.wait_for(lock, kCallDeadline, [&] { return done(calls_); }));
        return calls_;
    }

    std::vector<std::pair<int, std::string>> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, std::string>> calls_;
};

}  // namespace halvo::fuzz::account
