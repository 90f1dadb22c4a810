#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/cloud_thumb_fetch.h"
#include "business/transfer/http_download_start.h"
#include "business/transfer/http_upload_start.h"
#include "business/transfer/transfer_error.h"
#include "business/transfer/transfer_manager.h"
#include "util/threads/thread_name.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/net/aio/http_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test {

// The AES-128 key and IV of the encrypted fixtures.
constexpr const char* kFixtureKeyHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kFixtureIvHex = "f0e0d0c0b0a090807060504030201000";

// Answers every key id with the fixture key at once.
class FixtureKeyDecryptor : public kbusiness::transfer::TransferAESDecryptor {
public:
    void requestKey(const std::string&, kbusiness::transfer::DecryptKeyCallback callback) override {
        auto key = std::make_shared<knet::utils::AESCrypt::Param>();
        if (kbusiness::transfer::makeAesParam(kFixtureKeyHex, kFixtureIvHex, *key) < 0) {
            callback(kbusiness::transfer::error::kNoDecryptKey, kbusiness::transfer::error::kNoDecryptKey, nullptr);
            return;
        }
        callback(0, 0, key);
    }
};

// The kinds the process-wide facade runs in these tests, registered and
// started once per process.
struct FacadeKinds {
    std::shared_ptr<kbusiness::transfer::Transfer> download;
    std::shared_ptr<kbusiness::transfer::Transfer> thumb;
    std::shared_ptr<kbusiness::transfer::Transfer> upload;
    bool started = false;
};

// Stops the process-wide facade once the tests have run, so that its
// thread ends before the libraries it used are cleaned up at exit.
class FacadeStopper : public ::testing::Environment {
public:
    void TearDown() override { kbusiness::transfer::TransferManager::instance().stop(); }
};

inline FacadeKinds& facadeKinds() {
    static FacadeKinds kinds = [] {
        ::testing::AddGlobalTestEnvironment(new FacadeStopper);
        using namespace kbusiness::transfer;
        const DecryptorFactory keys = [] { return std::make_shared<FixtureKeyDecryptor>(); };
        const std::vector<TransferRegistration> list = {makeHttpDownloadRegistration(keys),
                                                        makeCloudThumbRegistration(keys),
                                                        makeHttpUploadRegistration()};
        FacadeKinds made;
        made.download = list[0].transfer;
        made.thumb = list[1].transfer;
        made.upload = list[2].transfer;
        made.started = TransferManager::instance().start(list);
        return made;
    }();
    return kinds;
}

// Waits until `transfer` has nothing running or waiting, so that a test
// leaves the next one all of the kind's places.
inline bool waitIdle(kbusiness::transfer::Transfer& transfer, kbusiness::transfer::TransferEngine* on = nullptr) {
    auto& engine = on ? *on : kbusiness::transfer::TransferManager::instance().engine();
    const auto end = std::chrono::steady_clock::now() + kTransferDeadline;
    while (std::chrono::steady_clock::now() < end) {
        bool idle = false;
        if (!onEngine(engine, [&] { idle = transfer.runningCount() == 0 && transfer.pendingCount() == 0; })) {
            return false;
        }
        if (idle) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t running = 0, pending = 0;
    onEngine(engine, [&] {
        running = transfer.runningCount();
        pending = transfer.pendingCount();
    });
    ADD_FAILURE() << "still " << running << " running and " << pending << " waiting";
    return false;
}

// nginx with the server of tests/peers/nginx-transfer-requests.conf on
// port(0); each access log line reads
//   <connection> <method> <uri> <protocol> <Accept> <X-Support-Encryption> <X-Support-Redirect>
inline bool startRequestsNginx(HttpNginx& nginx) {
    nginx.logFormat = "$connection $request $http_accept $http_x_support_encryption $http_x_support_redirect";
    const std::string text = readWhole(sourceDir() + "/tests/peers/nginx-transfer-requests.conf");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) nginx.renewPorts();
        std::string conf = text;
        const std::string dir = nginx.file("");
        for (const auto& [from, to] : std::map<std::string, std::string>{
                 {"@DIR@", dir.substr(0, dir.size() - 1)}, {"@HTTP_PORT@", std::to_string(nginx.port(0))}}) {
            for (size_t at = conf.find(from); at != std::string::npos; at = conf.find(from, at + to.size())) {
                conf.replace(at, from.size(), to);
            }
        }
        if (nginx.start(conf, {nginx.port(0)})) return true;
    }
    return false;
}

inline std::string requestsUrl(const HttpNginx& nginx, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(nginx.port(0)) + path;
}

// Every callback of a test's transfers in the order the engine made them.
class TransferEvents {
public:
    struct Event {
        uint32_t id;
        char kind;  // 'p' progress, 'f' finish
        int64_t done;
        int code;
        int realCode;
        std::string path;
        std::string thread;  // the name of the thread the callback ran on
    };

    decltype(kbusiness::transfer::TransferCallbacks::progress) progress() {
        return [this](uint32_t id, const kbusiness::transfer::TransferDataParams& p) {
            add({id, 'p', p.doneSize, 0, 0, {}});
        };
    }
    decltype(kbusiness::transfer::TransferCallbacks::finish) finish() {
        return [this](uint32_t id, knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
            add({id, 'f', 0, e1.code, e2.code, path});
        };
    }
    // Waits until `id` has finished.
    bool waitFinish(uint32_t id) {
        return waitFor([id](const std::vector<Event>& list) {
            for (const Event& e : list) {
                if (e.id == id && e.kind == 'f') return true;
            }
            return false;
        });
    }
    // Waits until `count` finishes arrived in all.
    bool waitFinishes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kTransferDeadline, [&] { return finishes_ >= count; });
    }
    // `done` sees the events so far under the recorder's lock.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kTransferDeadline, [&] { return done(events_); });
    }
    std::vector<Event> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Event> of(uint32_t id, char kind) {
        std::vector<Event> out;
        for (const Event& e : all()) {
            if (e.id == id && e.kind == kind) out.push_back(e);
        }
        return out;
    }
    // The index of the first event of `id` of `kind`; -1 when none.
    long firstIndex(uint32_t id, char kind) {
        const auto list = all();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == id && list[i].kind == kind) return static_cast<long>(i);
        }
        return -1;
    }

private:
    void add(Event e) {
        e.thread = kutil::threads::threadName();
        std::lock_guard<std::mutex> lock(mutex_);
        if (e.kind == 'f') ++finishes_;
        events_.push_back(std::move(e));
        cond_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Event> events_;
    size_t finishes_ = 0;
};

// About three seconds under /slow/.
constexpr size_t kSlowBytes = 96 * 1024;

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string randomBytes(size_t size, uint32_t salt) {
    std::mt19937 rng(testSeed() * 17u + salt);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Tests of the process-wide facade against nginx; each leaves its kinds idle.
class TransferManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(facadeKinds().started);
        ASSERT_TRUE(startRequestsNginx(nginx)) << nginx.errorLog();
        runCommand({"mkdir", "-p", nginx.www() + "/slow", nginx.www() + "/crawl", nginx.www() + "/plain"});
    }
    void TearDown() override {
        auto& manager = kbusiness::transfer::TransferManager::instance();
        manager.cancelKind(kbusiness::transfer::kHttpDownloadKind);
        manager.cancelKind(kbusiness::transfer::kCloudThumbKind);
        EXPECT_TRUE(waitIdle(*facadeKinds().download));
        EXPECT_TRUE(waitIdle(*facadeKinds().thumb));
    }

    // A file served under `folder` ("slow", "crawl", "plain").
    std::string serve(const std::string& folder, const std::string& name, const std::string& bytes) {
        writeFile(nginx.www() + "/" + folder + "/" + name, bytes);
        return requestsUrl(nginx, "/" + folder + "/" + name);
    }
    kbusiness::transfer::TransferID start(const std::string& url, const std::string& savePath, bool overwrite = false,
                     int32_t position = -1, const std::string& kind = {}) {
        kbusiness::transfer::HttpDownloadParams params;
        params.url = url;
        params.savePath = savePath;
        params.overwrite = overwrite;
        params.queuePosition = position;
        params.onProgress = events.progress();
        params.onFinish = events.finish();
        return kbusiness::transfer::StartHttpDownload(params, {}, kind);
    }
    // The access log's lines once a sentinel request has been logged, so
    // that every earlier request is in it.
    std::vector<std::string> loggedRequests() {
        const std::string url = serve("plain", "sentinel", "s");
        const size_t before = events.all().size();
        const kbusiness::transfer::TransferID id = start(url, out.file("sentinel-" + std::to_string(before)), true);
        EXPECT_TRUE(events.waitFinish(id));
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + kTransferDeadline;
        do {
            lines = nginx.accessLines(1);
            for (const std::string& line : lines) {
                if (logField(line, 2) == "/plain/sentinel") return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        ADD_FAILURE() << "the sentinel was never logged";
        return lines;
    }
    size_t requestsFor(const std::string& uri) {
        size_t count = 0;
        for (const std::string& line : loggedRequests()) count += logField(line, 2) == uri;
        return count;
    }

    HttpNginx nginx;
    TempDir out;
    TransferEvents events;
};

}  // namespace halvo::test
