// The authorised device lists of every project of the large generated
// enterprise (20 projects, 5,000 devices, 2,000 recorder channels) with the
// storages of every page, from the simulated business platform over HTTPS:
//  - ours: one device list loader (five calls on the wire) loads all 20
//    root regions into monitor points and storage pairs, timed until its
//    walk has ended (about 520 list pages and 1,400 storage batches);
//  - anchor: the same requests, replayed from the simulator's log of our
//    run, fetched by one curl run five at a time over kept connections
//    (curl --parallel --parallel-max 5 -K list), then every reply parsed by
//    jq -c '.result'.
// The ratio is ours/anchor of the time for the whole enterprise; the goal
// is <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/storage_loader.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::HalvoBusiness::deviceList::DeviceStoragePair;
using kbusiness::HalvoBusiness::deviceList::LoaderCallbacks;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
using kbusiness::HalvoBusiness::deviceList::StorageLoader;

constexpr int kSeed = 1;
constexpr const char* kPattern = "*.smb-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";

// The large enterprise and a scenario that serves it.
struct Enterprise {
    std::map<std::string, std::string> rootOf;  // project -> root region
    size_t monitorPoints = 0;
    std::string scenarioPath;
};

Enterprise& enterprise() {
    static halvo::test::TempDir dir;
    static Enterprise e = [] {
        Enterprise made;
        nlohmann::json lists;
        made.scenarioPath = halvo::bench::writeLargeEnterpriseScenario(dir, kSeed, lists);
        if (made.scenarioPath.empty()) return made;
        for (const auto& region : lists["regions"]) {
            if (region["parentId"] == "") made.rootOf[region["projectId"]] = region["regionId"];
        }
        for (const auto& d : lists["devices"]) made.monitorPoints += 1 + d["extend"]["channelList"].size();
        return made;
    }();
    return e;
}

halvo::bench::PlatformWalk& platform() {
    static halvo::bench::PlatformWalk w("Halvo Device List Bench Root", kPattern, "api.smb-bench.halvo.test",
                                        enterprise().scenarioPath, kCookie);
    return w;
}

// What one load of the enterprise delivered, and its end.
class Walk {
public:
    LoaderCallbacks callbacks() {
        return {[this](int code) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    code_ = code;
                    done_ = true;
                    cond_.notify_all();
                },
                [this](const std::vector<DeviceStoragePair>& pairs) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pairs_ += pairs.size();
                }};
    }
    std::function<void(const RegionMonitorsCallbackParams&)> pages() {
        return [this](const RegionMonitorsCallbackParams& p) {
            size_t n = 0;
            for (const auto& group : p.monitorsByRegion) n += group.second.size();
            std::lock_guard<std::mutex> lock(mutex_);
            points_ += n;
        };
    }
    // True when the load ended without a failure and delivered `points`
    // monitor points, each with its storages.
    bool wait(size_t points) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(300), [this] { return done_; });
        const bool ok = came && code_ == 0 && points_ == points && pairs_ == points;
        done_ = false;
        points_ = pairs_ = 0;
        return ok;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    int code_ = 0;
    size_t points_ = 0;
    size_t pairs_ = 0;
};

// One load of the whole enterprise; its seconds, or a negative value when it
// did not load whole. The first load's requests are kept for the replay.
double loadOnce() {
    if (enterprise().rootOf.empty()) return -1;
    auto gateway = platform().gateway();
    if (!gateway) return -1;
    Walk walk;
    auto loader = std::make_shared<MonitorLoaderV2>(walk.callbacks(), nullptr, true, gateway);
    const size_t logged = platform().server().logLines().size();
    const auto start = Clock::now();
    for (const auto& [project, root] : enterprise().rootOf)
        loader->loadAuthorizedMonitors(project, root, walk.pages(), 1, "0");
    const bool ok = walk.wait(enterprise().monitorPoints);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    loader.reset();
    gateway->stop();
    if (!ok) return -1;
    // The device list and storage requests are what the anchor replays.
    platform().keepFirstPass(logged, [](const nlohmann::json& e) {
        const std::string path = e.value("path", "");
        return path == MonitorLoaderV2::kAuthorizedPath || path == StorageLoader::kPath;
    });
    return seconds;
}

void BM_OursDeviceLists(benchmark::State& state) {
    halvo::bench::runTimedPasses(state, loadOnce, "the enterprise did not load whole");
}

void BM_CurlParallelJq(benchmark::State& state) {
    platform().replay(state, "device_lists.curl", loadOnce);
}

HALVO_ONE_TIMED_PASS_BENCH(BM_OursDeviceLists);
HALVO_ONE_TIMED_PASS_BENCH(BM_CurlParallelJq);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"authorised lists and storages of a 5,000-device enterprise: device list loader vs curl --parallel + jq",
          "BM_OursDeviceLists", "BM_CurlParallelJq"}},
        [](double ours, double anchor) {
            halvo::bench::printReplayTimes("requests", platform().calls().size(), ours, anchor);
        });
}
