#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/device_media_params.h"
#include "business/transfer/download_dev_video_delegate.h"
#include "business/transfer/get_download_params_delegate.h"
#include "business/transfer/pre_start_check.h"
#include "business/transfer/transfer_manager.h"
#include "tests/business/transfer/transfer_waits.h"

namespace halvo::test {

// A download item's parameters with a fixed key and group.
class FixedParamsDelegate : public kbusiness::transfer::GetDownloadParamsDelegate {
public:
    FixedParamsDelegate(std::string key, std::string group, kbusiness::transfer::DeviceMediaParams params = {})
        : key_(std::move(key)), group_(std::move(group)), params_(std::move(params)) {}
    std::string key() const override { return key_; }
    std::string groupKey() const override { return group_; }
    const kbusiness::transfer::DeviceMediaParams& params() const override { return params_; }

private:
    const std::string key_;
    const std::string group_;
    const kbusiness::transfer::DeviceMediaParams params_;
};

// Answers on a thread of its own, so that the answering thread is known;
// or keeps the callback for the test to answer (`answerLater`). The test
// owns it and calls join() before it ends.
class ThreadedCheck : public kbusiness::transfer::PreStartCheck {
public:
    ThreadedCheck(int check, int code, bool answerLater = false)
        : check_(check), code_(code), answerLater_(answerLater) {}
    ~ThreadedCheck() override { join(); }

    void check(Callback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answerLater_) {
            kept_ = std::move(callback);
            return;
        }
        const int check = check_, code = code_;
        threads_.emplace_back([callback, check, code] {
            pthread_setname_np(pthread_self(), "test check");
            callback(check, code);
        });
    }
    void answerKept() {
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = std::move(kept_);
        }
        if (callback) callback(check_, code_);
    }
    bool hasKept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(kept_);
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    const int check_, code_;
    const bool answerLater_;
    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::thread> threads_;
    Callback kept_;
};

// Where and how often a scripted download opened.
struct OpenLog {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
};

// openSource returns `result`; a zero result ends the download at once
// with (0, 0), so that the kind's slot is given back.
class ScriptedDelegate : public kbusiness::transfer::DownloadDevVideoDelegate {
public:
    ScriptedDelegate(int result, std::shared_ptr<OpenLog> log) : result_(result), log_(std::move(log)) {}
    int openSource() override {
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->threads.push_back(std::this_thread::get_id());
        }
        if (result_ == 0) notifyFinish(0, 0);
        return result_;
    }

private:
    const int result_;
    const std::shared_ptr<OpenLog> log_;
};

// The engine thread's id.
inline std::thread::id engineThreadId() {
    std::thread::id id;
    onEngine(kbusiness::transfer::TransferManager::instance().engine(), [&] { id = std::this_thread::get_id(); });
    return id;
}

// Stops the process-wide facade after the tests, as the other kinds do.
class DevMediaFacadeStopper : public ::testing::Environment {
public:
    void TearDown() override { kbusiness::transfer::TransferManager::instance().stop(); }
};

// Registers `registrations` on the process-wide facade, starting it.
inline bool startDevMediaKinds(const std::vector<kbusiness::transfer::TransferRegistration>& registrations) {
    static const bool stopperAdded = [] {
        ::testing::AddGlobalTestEnvironment(new DevMediaFacadeStopper);
        return true;
    }();
    (void)stopperAdded;
    return kbusiness::transfer::TransferManager::instance().start(registrations);
}

}  // namespace halvo::test
