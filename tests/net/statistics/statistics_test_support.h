#pragma once

// What the statistics tests share: a clock that tests move by hand (or
// that jumps over short waits), the canonical JSON text of /usr/bin/python3
// as the oracle of what the records dump, and a keyed lumds.db folder.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "net/aio/ssl_manager.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/statistics_clock.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"
#include "util/sql/sqlite_encrypted.h"

namespace halvo::test::statistics {

// A wall clock that moves only when told. With jumpBelowMs set, a wait
// whose deadline lies less than that far ahead moves the clock to the
// deadline at once (retry delays pass without real time); longer waits
// block until woken or until advance() reaches them. With longestWaitMs
// set, a wait ends once the clock has moved that far, woken or not, as the
// system clock's waits do after a day.
class FakeClock : public knet::statistics::StatisticsClock {
public:
    explicit FakeClock(int64_t startMs = 1700000000000LL, int64_t jumpBelowMs = 0, int64_t longestWaitMs = 0)
        : nowMs_(startMs), jumpBelowMs_(jumpBelowMs), longestWaitMs_(longestWaitMs) {}

    int64_t nowMs() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return nowMs_;
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t deadlineMs,
                   const std::function<bool()>& woken) override {
        int64_t untilMs = deadlineMs;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++waits_;
            requestedMs_.push_back(deadlineMs - nowMs_);
            if (deadlineMs > nowMs_ && deadlineMs - nowMs_ < jumpBelowMs_ && !woken()) {
                nowMs_ = deadlineMs;
                changed_.notify_all();
                return;
            }
            if (longestWaitMs_ > 0 && deadlineMs > nowMs_ && deadlineMs - nowMs_ > longestWaitMs_) {
                untilMs = nowMs_ + longestWaitMs_;
            }
            waiters_.insert({&cond, lock.mutex()});
            changed_.notify_all();
        }
        cond.wait(lock, [&] { return woken() || nowMs() >= untilMs; });
        std::lock_guard<std::mutex> guard(mutex_);
        waiters_.erase({&cond, lock.mutex()});
    }

    // Moves the clock on and wakes every sleeper to look at it.
    void advance(int64_t ms) {
        std::set<std::pair<std::condition_variable*, std::mutex*>> waiters;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nowMs_ += ms;
            waiters = waiters_;
        }
        for (const auto& [cond, mutex] : waiters) {
            // Taken so that a sleeper between its check and its wait cannot
            // miss the notification.
            std::lock_guard<std::mutex> lock(*mutex);
            cond->notify_all();
        }
    }

    // Until `count` waits have begun in all (a sleeper is then asleep or
    // about to be); false when the deadline passed first.
    bool waitForWaits(int64_t count, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waits_ >= count; });
    }
    int64_t waits() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    // How far ahead each wait's deadline lay when it began.
    std::vector<int64_t> requested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestedMs_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t nowMs_;
    const int64_t jumpBelowMs_;
    const int64_t longestWaitMs_;
    int64_t waits_ = 0;
    std::vector<int64_t> requestedMs_;
    std::set<std::pair<std::condition_variable*, std::mutex*>> waiters_;
};

// The text /usr/bin/python3 makes of `jsonText`:
// json.dumps(obj, separators=(",", ":"), ensure_ascii=False, sort_keys=True).
inline std::string pythonCanonical(const std::string& jsonText) {
    const CommandResult r = runCommand(
        {"/usr/bin/python3", "-c",
         "import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.buffer.read().decode('utf-8')),"
         "separators=(',',':'),ensure_ascii=False,sort_keys=True))"},
        jsonText);
    return r.exitCode == 0 ? r.out : "python failed: " + r.err;
}

// A folder for lumds.db with a raw key registered for it.
class CacheFolder {
public:
    explicit CacheFolder(uint32_t salt = 1) : key_(makeDatabaseKey(salt)) {
        kutil::sql::SQLiteEncrypted::setKey(dbPath(), key_);
    }
    const std::string& path() const { return dir_.path(); }
    std::string dbPath() const { return dir_.file(knet::statistics::DataStatisticsCacheSql::kFileName); }
    const std::string& key() const { return key_; }
    // The sqlcipher command line's answer (standard output, trimmed).
    std::string query(const std::string& sql) const {
        const CommandResult r = sqlcipher(dbPath(), sql, key_);
        std::string out = r.exitCode == 0 ? r.out : "sqlcipher failed: " + r.err;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

private:
    TempDir dir_;
    std::string key_;
};

// Waits until `done()` holds, polling; false when the deadline passed.
inline bool eventually(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The CA whose leaves every statistics test's connections to 127.0.0.1
// trust. Null when it could not be made.
inline TestCA* localStatisticsCA() { return trustedTestRoot("127.0.0.1"); }

// Starts the statistics service simulator on 127.0.0.1 over TLS, with a
// leaf of localStatisticsCA(), the key pair and the scenario `rules`. Null
// when it could not start (a failed start is reported as a test failure).
inline std::unique_ptr<Simulator> startStatisticsServer(const TempDir& dir, const std::string& keyId,
                                                        const std::string& secret, const nlohmann::json& rules) {
    const char* const host = "127.0.0.1";
    TestCA* ca = localStatisticsCA();
    if (!ca) return nullptr;
    const TestCertificate cert = ca->issue(host, LeafNames{{}, {host}});
    if (!cert.ok) return nullptr;
    const nlohmann::json scenario = {
        {"statistics", {{"access_key_id", keyId}, {"signing_secret", secret}}}, {"rules", rules}};
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << scenario.dump();
    auto server = std::make_unique<Simulator>(Simulator::Kind::Server);
    if (!server->start({"--scenario", path, "--cert", cert.chainPath, "--key", cert.keyPath})) {
        ADD_FAILURE() << server->error();
        return nullptr;
    }
    return server;
}

// An accepting reply with a member nested as deep as the uploaders' 64 KiB
// reply bound leaves room for: far past the JSON depth bound, so it is read
// as text that is not JSON.
inline std::string deeplyNestedAcceptance() {
    return "{\"error_code\":0,\"pad\":" + halvo::test::gateway::nestedJson(32000) + "}";
}

// The simulator's request log, one object per request.
inline std::vector<nlohmann::json> requestLog(const Simulator& server) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : server.logLines()) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace halvo::test::statistics
