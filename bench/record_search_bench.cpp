// A version-3 day search of 16 sources with 1,440 one-minute recordings
// each, from the simulated business platform over HTTPS:
//  - ours: the playback context pages the search (pages of 500 index
//    positions, three requests), stores the recordings by source, and then
//    every source's recordings are read back with getSearchResult;
//  - anchor: the same requests, replayed from the simulator's log of our
//    run, fetched by curl one after the other over a kept connection, and
//    every reply's videos extracted by jq -c '.result.videos'.
// The ratio is ours/anchor of the time for the whole day; the goal is <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/halvo_playback_context.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kbusiness::HalvoBusiness::playback;

constexpr const char* kPattern = "*.smb-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";
constexpr int kSources = 16;
constexpr int kRecordings = 1440;
// 2024-03-12 00:00:00 at UTC+8, the zone the benchmark runs in.
constexpr int64_t kDay = 1710172800;

std::vector<HalvoPlaybackID>& sources() {
    static std::vector<HalvoPlaybackID> ids = [] {
        std::vector<HalvoPlaybackID> made;
        for (int s = 0; s < kSources; ++s) made.push_back({"BENCHCAM" + std::to_string(s), "BENCHNVR", -1});
        return made;
    }();
    return ids;
}

std::string& scenarioPath() {
    static halvo::test::TempDir dir;
    static std::string path = [] {
        nlohmann::json recordings = nlohmann::json::object();
        for (const HalvoPlaybackID& id : sources()) {
            nlohmann::json list = nlohmann::json::array();
            for (int i = 0; i < kRecordings; ++i) {
                const int64_t t = kDay + 60LL * i;
                list.push_back({{"start", t}, {"end", t + 59}, {"types", {std::to_string(i % 3)}}, {"size", "4096"}});
            }
            recordings[id.videoDevId + "|" + id.storageDevId] = std::move(list);
        }
        return halvo::bench::writeBusinessScenario(dir, {{"recordings", recordings}});
    }();
    return path;
}

halvo::bench::PlatformWalk& platform() {
    static halvo::bench::PlatformWalk w("Halvo Record Search Bench Root", kPattern, "api.smb-bench.halvo.test",
                                        scenarioPath(), kCookie);
    return w;
}

// One day search and the read of every source; its seconds, or -1 when
// not every recording came back.
double searchOnce() {
    auto gateway = platform().gateway();
    if (!gateway) return -1;
    auto context = HalvoPlaybackContext::create(gateway);
    std::mutex mutex;
    std::condition_variable cond;
    int reported = 0;
    int failed = 0;
    const size_t logged = platform().server().logLines().size();
    const auto start = Clock::now();
    context->startVideoSearch(sources(), 5, kDay, false, [&](int code, const HalvoPlaybackID&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++reported;
        failed += code != 0;
        cond.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(300), [&] { return reported == kSources; });
    }
    size_t read = 0;
    for (const HalvoPlaybackID& id : sources()) read += context->getSearchResult(id, {127, 127}).size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    context.reset();
    gateway->stop();
    if (reported != kSources || failed || read != static_cast<size_t>(kSources) * kRecordings) return -1;
    platform().keepFirstPass(logged, HalvoEventSearcherV3::kDayPath);
    return seconds;
}

void BM_OursDaySearch(benchmark::State& state) {
    halvo::bench::runTimedPasses(state, searchOnce, "the day did not come back whole");
}

void BM_CurlSequenceJq(benchmark::State& state) {
    platform().replay(state, "record_search.curl", searchOnce, 1, ".result.videos");
}

HALVO_ONE_TIMED_PASS_BENCH(BM_OursDaySearch);
HALVO_ONE_TIMED_PASS_BENCH(BM_CurlSequenceJq);

}  // namespace

int main(int argc, char** argv) {
    // The platform's days are UTC+8: one local day is one server day.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"version-3 day search of 16 sources x 1,440 recordings: playback context vs curl in sequence + jq",
          "BM_OursDaySearch", "BM_CurlSequenceJq"}},
        [](double ours, double anchor) {
            halvo::bench::printReplayTimes("requests", platform().calls().size(), ours, anchor);
        });
}
