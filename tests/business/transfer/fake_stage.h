#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/transfer.h"
#include "business/transfer/transfer_process.h"
#include "business/transfer/transfer_request.h"

namespace halvo::test {

// A request of the scheduler tests: a key and a group of its own.
class FakeRequest : public kbusiness::transfer::TransferRequest {
public:
    FakeRequest(std::string key, std::string group = {}) : key_(std::move(key)), group_(std::move(group)) {}
    std::string key() const override { return key_; }
    std::string groupKey() const override { return group_; }

private:
    std::string key_;
    std::string group_;
};

// A stage that does nothing by itself: the test finishes it. With
// finishOnStop it finishes (stopCode, 0, "") when stopped; with
// finishOnStart it finishes (startCode, 0, "") inside start, as a stage
// that cannot begin its work does.
class FakeStage : public kbusiness::transfer::TransferProcess {
public:
    void start() override {
        started = true;
        if (finishOnStart) finish(knet::gateway::Error(startCode), knet::gateway::Error(), std::string());
    }
    void stop() override {
        stopped = true;
        if (finishOnStop) finish(knet::gateway::Error(stopCode), knet::gateway::Error(), std::string());
    }
    bool started = false;
    bool stopped = false;
    bool finishOnStop = false;
    int stopCode = -1;
    bool finishOnStart = false;
    int startCode = -600601;
};

// A factory that keeps every stage it made. Thread-safe: the engine tests
// read it from the test thread while the engine thread fills it.
class FakeStageFactory {
public:
    explicit FakeStageFactory(bool finishOnStop = false) : finishOnStop_(finishOnStop) {}

    kbusiness::transfer::Transfer::ProcessFactory factory() {
        return [this] {
            auto stage = std::make_shared<FakeStage>();
            stage->finishOnStop = finishOnStop_;
            stage->finishOnStart = finishOnStart_;
            std::lock_guard<std::mutex> lock(mutex_);
            stages_.push_back(stage);
            changed_.notify_all();
            return stage;
        };
    }
    void setFinishOnStop(bool on) { finishOnStop_ = on; }
    // For the stages made from now on.
    void setFinishOnStart(bool on) { finishOnStart_ = on; }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stages_.size();
    }
    std::shared_ptr<FakeStage> at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return stages_.at(i);
    }
    // Waits (with a deadline) until `n` stages were made.
    bool waitForCount(size_t n, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return stages_.size() >= n; });
    }

private:
    bool finishOnStop_;
    bool finishOnStart_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<FakeStage>> stages_;
};

}  // namespace halvo::test
