#pragma once

// A media session service driven by a thread of the test the way the media
// master thread drives the process-wide one, and a client callback that
// records what it is told.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/transport/net_device_client.h"
#include "media/transport/net_device_service.h"
#include "tests/media/transport/local_session.h"
#include "tests/net/npm/real_road.h"
#include "util/container/callback_message.h"
#include "util/threads/semaphore.h"

namespace halvo::test {

class ServiceDriver {
public:
    // The pipe manager is given before the first session starts; `clock`
    // replaces the steady clock.
    explicit ServiceDriver(std::function<int64_t()> clock = nullptr) {
        service.setWakeEvent(wake);
        if (clock) service.setClock(std::move(clock));
        thread_ = std::thread([this] { run(); });
    }
    ~ServiceDriver() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(wake->mutex);
            stopping_ = true;
        }
        wake->notifyAll();
        thread_.join();
    }
    // Runs `f` on the driving thread and waits for it.
    void onThread(std::function<void()> f) {
        std::mutex m;
        std::condition_variable done;
        bool ran = false;
        auto message = kutil::container::CallbackMessage::create();
        message->callback = [&](std::shared_ptr<kutil::container::Message>) {
            f();
            std::lock_guard<std::mutex> lock(m);
            ran = true;
            done.notify_all();
        };
        if (!service.post(std::move(message))) return;
        std::unique_lock<std::mutex> lock(m);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return ran; });
    }

    kmedia::transport::NetDeviceService service;
    std::shared_ptr<kutil::threads::Semaphore> wake = std::make_shared<kutil::threads::Semaphore>();

private:
    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(wake->mutex);
                if (stopping_) return;
            }
            service.processOnce();
            const int64_t waitMs = service.isIdle() ? service.nextWakeTime() : 0;
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (stopping_) return;
            if (waitMs > 0 && service.isIdle()) {
                wake->cond.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(waitMs, 1000)));
            }
        }
    }
    bool stopping_ = false;  // guarded by wake->mutex
    std::thread thread_;
};

// What a session told its owner, in order.
class RecordingCallback : public kmedia::transport::NetDeviceClient::Callback {
public:
    void onStreamType(int32_t type) override { add("type " + std::to_string(type)); }
    void onFirstData() override { add("first"); }
    void onSessionResult(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        results.push_back(code);
        events.push_back("result " + std::to_string(code));
        changed_.notify_all();
    }
    // Waits until a result came; false at the deadline.
    bool waitForResult(size_t count = 1, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results.size() >= count; });
    }
    // Waits until `event` was told; false at the deadline.
    bool waitForEvent(const std::string& event, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events;
    }
    std::vector<int32_t> resultList() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results;
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back(e);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events;  // guarded by mutex_
    std::vector<int32_t> results;     // guarded by mutex_
};

// A driven service over a real pipe manager with the local road. The
// driver outlives the pipe manager, whose callbacks post to it.
struct SessionRig {
    explicit SessionRig(std::function<int64_t()> clock = nullptr) : driver(std::move(clock)) {
        driver.service.setPipeManager(&road.manager);
        started = road.manager.start() == nullptr;
    }
    ~SessionRig() { driver.stop(); }
    ServiceDriver driver;
    npm::RealRoad road;
    bool started = false;
};

// Waits until `done` holds, looking every 20 ms; false at the deadline.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    kutil::threads::Semaphore idle;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> lock(idle.mutex);
        idle.cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace halvo::test
