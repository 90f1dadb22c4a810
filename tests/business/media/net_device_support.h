/*
 * Lets a test see what a player asks of its stream sources. SessionLog installs a source factory
 * on the player; each call of that factory records the session parameters and returns a new
 * OptionsSource, which the log keeps as well. That source counts or copies the commands a test can
 * wait for and passes them on to FakeSource. Getters return copies taken under a lock, while the
 * wait methods block until a total is reached. Call attach before the player makes its first
 * source, or that session is missing from the log.
 */
#pragma once

// A device stream player over a real engine whose sources are recording
// fakes: each Start's session parameters are kept, each source hears the
// engine's commands and the test waits for them with a deadline.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/net_device_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/engine_test_support.h"

namespace halvo::test::biz {

// The engine calls it on its thread; the test reads under the same lock.
class OptionsSource : public halvo::test::media::FakeSource {
public:
    int32_t play(const kmedia::player::PlayParams* p) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++plays_;
        playStarts_.push_back(p->startTime);
        // The waiter is notified before the base call but cannot wake until the lock is released
        // on return, so a finished waitPlays also means FakeSource::play has run.
        changed_.notify_all();
        return FakeSource::play(p);
    }
    int32_t changePlayOptions(const kmedia::player::PlayOptions* o) override {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.push_back(*o);
        // Runs with mutex_ held and after the option is stored. The hook must not call this
        // object's getters or wait methods: the mutex is not recursive.
        if (onOptions) onOptions();
        changed_.notify_all();
        return FakeSource::changePlayOptions(o);
    }
    int32_t changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++channelChanges_;
        changed_.notify_all();
        return FakeSource::changeChannels(add, remove);
    }
    int32_t updateLifeTime() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lifeTimes_;
        changed_.notify_all();
        return FakeSource::updateLifeTime();
    }
    int32_t stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return FakeSource::stop();
    }

    // Runs on the engine's thread as each option change arrives; set before
    // the first one.
    std::function<void()> onOptions;

    // Totals count from construction, not from the previous wait: after two plays, waitPlays(2)
    // returns at once and the next play needs waitPlays(3).
    bool waitPlays(int n) { return waitUntilLocked([&] { return plays_ >= n; }); }
    bool waitOptions(size_t n) { return waitUntilLocked([&] { return options_.size() >= n; }); }
    bool waitChannelChanges(int n) { return waitUntilLocked([&] { return channelChanges_ >= n; }); }
    bool waitLifeTimes(int n) { return waitUntilLocked([&] { return lifeTimes_ >= n; }); }
    std::vector<kmedia::player::PlayOptions> options() {
        std::lock_guard<std::mutex> lock(mutex_);
        return options_;
    }
    std::vector<int64_t> playStarts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return playStarts_;
    }
    int channelChanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        return channelChanges_;
    }
    int lifeTimes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lifeTimes_;
    }

private:
    template <typename Done>
    bool waitUntilLocked(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping and again at the deadline, so a command that
        // came earlier is not missed; false means 30 seconds passed without it.
        return changed_.wait_for(lock, std::chrono::seconds(30), done);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int plays_ = 0;
    int channelChanges_ = 0;
    int lifeTimes_ = 0;
    std::vector<kmedia::player::PlayOptions> options_;
    std::vector<int64_t> playStarts_;
};

// Keeps every session the player asks for and hands out a fresh source
// for each.
class SessionLog {
public:
    void attach(kbusiness::media::NetDevicePlayer& player) {
        // The factory holds a raw pointer to this log, so the log has to outlive any use of it by
        // the player.
        player.SetSourceFactory([this](const kmedia::transport::SessionParam& session) {
            auto source = std::make_shared<OptionsSource>();
            std::lock_guard<std::mutex> lock(mutex_);
            sessions_.push_back(session);
            // Sessions without detect arguments add nothing here, so the indexes can differ from
            // those of sessions_: if only the second session has them, they are detect(0) while
            // its parameters are session(1).
            if (session.detectArgs) detects_.push_back(*session.detectArgs);
            sources_.push_back(source);
            return source;
        });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.size();
    }
    kmedia::transport::SessionParam session(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.at(i);
    }
    knet::npm::NetworkStartDetectArgs detect(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return detects_.at(i);
    }
    std::shared_ptr<OptionsSource> source(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return sources_.at(i);
    }

private:
    std::mutex mutex_;
    std::vector<kmedia::transport::SessionParam> sessions_;
    std::vector<knet::npm::NetworkStartDetectArgs> detects_;
    std::vector<std::shared_ptr<OptionsSource>> sources_;
};

}  // namespace halvo::test::biz
