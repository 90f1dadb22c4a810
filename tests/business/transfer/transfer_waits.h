#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/transfer_engine.h"

namespace halvo::test {

// How long a transfer test waits for any one event.
constexpr auto kTransferDeadline = std::chrono::seconds(60);

// Runs `body` on the engine thread and waits for it (with a deadline).
inline bool onEngine(kbusiness::transfer::TransferEngine& engine, std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    engine.post([done, body](std::shared_ptr<kutil::container::Message>) {
        body();
        done->set_value();
    });
    return future.wait_for(kTransferDeadline) == std::future_status::ready;
}

struct Finish {
    int code;
    int realCode;
    std::string path;
};

// The finishes of a test's requests, by id, waited for with a deadline.
class Finishes {
public:
    kbusiness::transfer::TransferCallbacks callbacks() {
        kbusiness::transfer::TransferCallbacks cb;
        cb.finish = [this](uint32_t id, knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            byId_[id].push_back({e1.code, e2.code, path});
            ++total_;
            cond_.notify_all();
        };
        return cb;
    }
    bool waitFor(size_t total, std::chrono::seconds deadline = kTransferDeadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, deadline, [&] { return total_ >= total; });
    }
    std::vector<Finish> of(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return byId_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::map<uint32_t, std::vector<Finish>> byId_;
    size_t total_ = 0;
};

}  // namespace halvo::test
