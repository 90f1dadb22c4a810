#pragma once

// A stand-in service that keeps every configuration message it is handed,
// for the tests of the gateway contexts' configuration operations.

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "net/gateway/service.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace halvo::test::gateway {

class ConfigRecorder : public knet::gateway::Service {
public:
    int64_t nextTimeout() override { return INT64_MAX; }
    void handleRequest(knet::gateway::QueuedRequest& entry) override {
        entry.delegate.completeWithError(entry.id, knet::gateway::Error(0));
    }
    void handleConfig(std::shared_ptr<kutil::container::Message> config) override {
        std::lock_guard<std::mutex> lock(mutex_);
        configs_.push_back(std::move(config));
        cond_.notify_all();
    }

    // The messages once `count` have come (as they stand after kPatience).
    std::vector<std::shared_ptr<kutil::container::Message>> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, kPatience, [&] { return configs_.size() >= count; });
        return configs_;
    }
    std::vector<std::shared_ptr<kutil::container::Message>> configs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return configs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::shared_ptr<kutil::container::Message>> configs_;  // guarded by mutex_
};

// Waits until the worker of a gateway has applied every message posted to it
// before the call: its inbox is first in, first out, so once a message posted
// after them reaches the barrier service, they have all been applied.
class GatewayBarrier {
public:
    static constexpr const char* kName = "test.barrier";

    explicit GatewayBarrier(knet::gateway::ServiceGateway& gateway)
        : gateway_(gateway), recorder_(std::make_shared<ConfigRecorder>()) {
        gateway_.registerService(kName, recorder_);
    }

    bool settle() {
        const size_t next = ++posted_;
        gateway_.postServiceConfig(kName, std::make_shared<kutil::container::Message>());
        return recorder_->waitFor(next).size() >= next;
    }

private:
    knet::gateway::ServiceGateway& gateway_;
    std::shared_ptr<ConfigRecorder> recorder_;
    size_t posted_ = 0;
};

}  // namespace halvo::test::gateway
