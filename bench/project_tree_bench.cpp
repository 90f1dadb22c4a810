// The whole device tree of the large generated enterprise (20 projects, 200
// regions, 5,000 devices) walked after a sign-in, from the simulated business
// platform over HTTPS on a version-1 account:
//  - ours: one project and region tree loader walks the enterprise list,
//    the root projects, every project's region tree and every region's
//    devices and storages, at most five requests in flight, into records,
//    the stores and the encrypted dev.db, timed until its walk has ended;
//  - anchor: the same requests, replayed from the simulator's log of our
//    run, fetched by one curl run five at a time over kept connections
//    (curl --parallel --parallel-max 5 -K list), then every reply parsed by
//    jq -c '.result'. The replay has no dependency waits: it knows every
//    request up front, where the walk learns each level from the last.
// The ratio is ours/anchor of the time for the whole walk; the goal is
// <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/curl_replay.h"
#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;

constexpr int kSeed = 1;
constexpr const char* kPattern = "*.smb-bench.halvo.test";
constexpr const char* kSlowPattern = "*.smb-bench-slow.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";

struct Enterprise {
    size_t regions = 0;
    std::string scenarioPath;
};

halvo::test::TempDir& scratch() {
    static halvo::test::TempDir dir;
    return dir;
}

Enterprise& enterprise() {
    static Enterprise e = [] {
        Enterprise made;
        nlohmann::json lists;
        made.scenarioPath = halvo::bench::writeLargeEnterpriseScenario(scratch(), kSeed, lists);
        if (!made.scenarioPath.empty()) made.regions = lists["regions"].size();
        return made;
    }();
    return e;
}

halvo::bench::PlatformWalk& platform() {
    static halvo::bench::PlatformWalk w("Halvo Project Tree Bench Root", kPattern, "api.smb-bench.halvo.test",
                                        enterprise().scenarioPath, kCookie);
    return w;
}

// The same platform answering each request 20 ms late, as a real one far away.
halvo::bench::PlatformWalk& slowPlatform() {
    static halvo::bench::PlatformWalk w("Halvo Project Tree Slow Bench Root", kSlowPattern,
                                        "api.smb-bench-slow.halvo.test", enterprise().scenarioPath, kCookie,
                                        {"--delay-ms", "20"});
    return w;
}

// The end of one walk and how many regions it delivered.
class Walk {
public:
    ProjectRegionTreeLoader::Callbacks callbacks() {
        ProjectRegionTreeLoader::Callbacks c;
        c.onFinish = [this](int code) {
            std::lock_guard<std::mutex> lock(mutex_);
            code_ = code;
            done_ = true;
            cond_.notify_all();
        };
        c.onRegions = [this](const std::vector<kbusiness::HalvoBusiness::deviceList::Region>& list) {
            std::lock_guard<std::mutex> lock(mutex_);
            regions_ += list.size();
        };
        c.onProjects = [](const auto&) {};
        c.onMonitors = [](const auto&) {};
        c.onStorage = [](const auto&) {};
        return c;
    }
    bool wait(size_t regions) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(300), [this] { return done_; });
        const bool ok = came && code_ == 0 && regions_ == regions;
        if (!ok) std::printf("walk ended %d with %zu regions of %zu\n", came ? code_ : -1, regions_, regions);
        done_ = false;
        regions_ = 0;
        return ok;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    int code_ = 0;
    size_t regions_ = 0;
};

// One whole walk into dev.db from `w`'s platform; its seconds, or a
// negative value when it did not load whole. The first walk's requests are
// kept for the replay.
double walkOnce(halvo::bench::PlatformWalk& w = platform()) {
    if (!w.server().ok() || enterprise().regions == 0) return -1;
    const std::string db = scratch().file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(db, halvo::test::makeDatabaseKey(4242));
    if (DeviceTreeCacheDb::instance()->open(db) != 0) return -1;
    HalvoProtocolSpec::instance().reset();
    auto gateway = w.gateway();
    if (!gateway) return -1;
    Walk walk;
    const size_t logged = w.server().logLines().size();
    auto loader = std::make_shared<ProjectRegionTreeLoader>(walk.callbacks(), true, true, gateway);
    const auto start = Clock::now();
    const bool ok = loader->start("", "E0001", false, true, false) == 0 && walk.wait(enterprise().regions);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    loader.reset();
    gateway->stop();
    DeviceTreeCacheDb::instance()->close();
    if (!ok) return -1;
    w.keepFirstPass(logged, [](const nlohmann::json& e) { return e.contains("path"); });
    return seconds;
}

void BM_OursProjectTree(benchmark::State& state) {
    halvo::bench::runTimedPasses(state, [] { return walkOnce(); }, "the tree did not load whole");
}

void BM_CurlParallelJq(benchmark::State& state) {
    platform().replay(state, "project_tree.curl", [] { return walkOnce(); });
}

HALVO_ONE_TIMED_PASS_BENCH(BM_OursProjectTree);
HALVO_ONE_TIMED_PASS_BENCH(BM_CurlParallelJq);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"the device tree of a 5,000-device enterprise: project and region tree loader into dev.db vs curl "
          "--parallel + jq",
          "BM_OursProjectTree", "BM_CurlParallelJq"}},
        [](double ours, double anchor) {
            halvo::bench::printReplayTimes("requests", platform().calls().size(), ours, anchor);
            // Beside it, once each: the same walk and replay 20 ms from the server.
            const double slowOurs = walkOnce(slowPlatform());
            const std::string config = slowPlatform().writeReplayConfig("project_tree.curl", platform().calls());
            std::string error;
            const double slowAnchor = halvo::bench::curlParallelJqSeconds(config, platform().calls().size(), &error);
            if (slowOurs > 0 && slowAnchor > 0) {
                std::printf("with 20 ms server latency: ours %.0f ms, curl+jq %.0f ms; ratio %.3f\n", slowOurs * 1000,
                            slowAnchor * 1000, slowOurs / slowAnchor);
            } else {
                std::printf("with 20 ms server latency: not measured (%s)\n", slowOurs > 0 ? error.c_str() : "walk");
            }
        });
}
