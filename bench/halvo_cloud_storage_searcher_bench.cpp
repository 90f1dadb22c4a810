// A camera's 5,000 cloud-storage events (100 pages of 50) from the
// simulated business platform over HTTPS:
//  - ours: one searcher walks the pages, each from the last page's
//    "nextTimestamp", into lists of events, timed until the search ends;
//  - anchor: the same page requests, replayed from the simulator's log of
//    our run, fetched in sequence by one curl run over a kept connection
//    (curl -K list), with jq -c '.result.eventList[]' printing every event.
// The ratio is ours/anchor of the time for all pages; the goal is <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/halvo_cloud_storage_searcher.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace cs = kbusiness::cloudStorage;

constexpr const char* kPattern = "*.cs-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";
constexpr const char* kEventsPath = "/korrin/index/v1/getEventListByPage";
constexpr int64_t kStart = 1767225600000;
constexpr size_t kEvents = 5000;

std::string scenarioPath() {
    static halvo::test::TempDir dir;
    static const std::string path = halvo::bench::writeBusinessScenario(
        dir, {{"cloud_storage", {{"events", {{"cam1", {{"count", kEvents}, {"start", kStart}, {"step", 1000}}}}}}}});
    return path;
}

halvo::bench::PlatformWalk& platform() {
    static halvo::bench::PlatformWalk w("Halvo Cloud Storage Bench Root", kPattern, "api.cs-bench.halvo.test",
                                        scenarioPath(), kCookie);
    return w;
}

// One search of all events; its seconds, or a negative value when it did
// not deliver every event. The first search's pages are kept for the replay.
double searchOnce() {
    auto gateway = platform().gateway();
    if (!gateway) return -1;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int code = 1;
    size_t events = 0;
    cs::EventSearchCallbacks callbacks;
    callbacks.onEvents = [&](const std::list<kmedia::transport::CSEvent>& page, const std::string&, int) {
        std::lock_guard<std::mutex> lock(mutex);
        events += page.size();
    };
    callbacks.onFinished = [&](int result, unsigned) {
        std::lock_guard<std::mutex> lock(mutex);
        code = result;
        done = true;
        cv.notify_all();
    };
    auto searcher = std::make_shared<cs::HalvoCloudStorageSearcher>(gateway);
    const size_t logged = platform().server().logLines().size();
    const auto start = Clock::now();
    searcher->searchEvents("cam1", -1, kStart, kStart + 365LL * 86400000, callbacks);
    bool ok;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ok = cv.wait_for(lock, std::chrono::seconds(300), [&] { return done; }) && code == 0 && events == kEvents;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    searcher.reset();
    gateway->stop();
    if (!ok) return -1;
    platform().keepFirstPass(logged, kEventsPath);
    return seconds;
}

void BM_OursEventSearch(benchmark::State& state) {
    halvo::bench::runTimedPasses(state, searchOnce, "the events did not come whole");
}

void BM_CurlSequenceJq(benchmark::State& state) {
    platform().replay(state, "events.curl", searchOnce, 1, ".result.eventList[]", kEvents);
}

HALVO_ONE_TIMED_PASS_BENCH(BM_OursEventSearch);
HALVO_ONE_TIMED_PASS_BENCH(BM_CurlSequenceJq);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"5,000 cloud-storage events in 100 pages: searcher vs curl in sequence + jq", "BM_OursEventSearch",
          "BM_CurlSequenceJq"}},
        [](double ours, double anchor) {
            halvo::bench::printReplayTimes("pages", platform().calls().size(), ours, anchor);
        });
}
