// 2,000 platform calls through one cloud request sender (five on the wire)
// to the simulated business platform over HTTPS with keep-alive:
//  - ours: the tasks queued at once on one sender, timed until its walk has
//    drained;
//  - anchor: one curl run posting the same 2,000 bodies with the same
//    headers, five at a time over kept connections
//    (curl --parallel --parallel-max 5 -K list).
// The ratio is ours/anchor of the time for the whole batch; the goal is
// <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/device/json/dump.h"
#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::CloudRequestTask;

constexpr int kCalls = 2000;
constexpr int kInFlight = 5;
constexpr const char* kPattern = "*.smb-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";
constexpr const char* kPath = "/korrin/bench/v1/getRegionPage";

std::string bodyOf(int i) {
    return kbusiness::device::json::dumpCompact(
        {{"projectId", "P" + std::to_string(i % 7)}, {"regionId", std::to_string(i)},
         {"limit", "10"}, {"offset", i % 10}, {"name", "\xE5\xA4\xA7\xE9\x97\xA8"}});
}

// A scenario file that answers the benchmark's path with a success.
std::string writeScenario() {
    static halvo::test::TempDir dir;
    const nlohmann::json scenario = {
        {"rules", nlohmann::json::array({{{"match", {{"path", kPath}}},
                                          {"reply", {{"error_code", 0}, {"result", {{"total", 0}}}}}}})}};
    std::ofstream(dir.file("scenario.json")) << scenario.dump();
    return dir.file("scenario.json");
}

// The simulated platform for the whole run.
halvo::bench::SimulatedServer& platform() {
    static halvo::bench::SimulatedServer p("Halvo Platform Bench Root", kPattern,
                                           "api.smb-bench.halvo.test",
                                           {"--scenario", writeScenario(), "--cookie", kCookie});
    return p;
}

// Counts the answers of one walk and wakes the timer when it drained.
class Walk {
public:
    void answered(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ += ok;
    }
    void drained() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        cond_.notify_all();
    }
    // The successful answers once drained, -1 when it did not drain.
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; });
        const int ok = came ? ok_ : -1;
        done_ = false;
        ok_ = 0;
        return ok;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    int ok_ = 0;
};

void BM_OursSender(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    if (!gateway->start()) return state.SkipWithError("no gateway");
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService,
                             knet::gateway::SMBCloudService::create("https://127.0.0.1",
                                                                    platform().port(), kPattern));
    gateway->postServiceConfig(kbusiness::HalvoBusiness::kPlatformService,
                               std::make_shared<knet::gateway::SMBCloudTokenMsg>(kCookie));
    Walk walk;
    auto sender = std::make_shared<CloudRequestSender>([&walk] { walk.drained(); }, kInFlight, gateway);
    std::vector<CloudRequestTask> tasks(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        tasks[i].path = kPath;
        tasks[i].body = bodyOf(i);
        tasks[i].onSuccess = [&walk](const std::string&) { walk.answered(true); };
        tasks[i].onError = [&walk](int) { walk.answered(false); };
    }
    // Warm-up: the connections are open before the clock starts, as curl's
    // are not; one short walk.
    for (int i = 0; i < kInFlight; ++i) sender->enqueue(tasks[i], 0);
    if (walk.wait() != kInFlight) return state.SkipWithError("warm-up walk failed");
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const CloudRequestTask& task : tasks) sender->enqueue(task, 0);
        const int ok = walk.wait();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok != kCalls) return state.SkipWithError("not every call succeeded");
        state.SetIterationTime(seconds);
    }
    sender.reset();
    gateway->stop();
}

// A curl config of the same kCalls POSTs with the headers the platform
// service sends.
std::string writeCurlConfig() {
    const std::string path = platform().file("calls.curl");
    std::ofstream out(path);
    const std::string url = "https://127.0.0.1:" + std::to_string(platform().port()) + kPath;
    for (int i = 0; i < kCalls; ++i) {
        if (i > 0) out << "next\n";
        out << "url = " << halvo::bench::curlQuoted(url) << "\ncacert = " << halvo::bench::curlQuoted(platform().caPath())
            << "\nhttp1.1\nsilent\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
            << "data-binary = " << halvo::bench::curlQuoted(bodyOf(i)) << "\n"
            << "header = " << halvo::bench::curlQuoted("Content-Type: application/json; charset=UTF-8") << "\n"
            << "header = " << halvo::bench::curlQuoted("Connection: keep-alive") << "\n"
            << "header = " << halvo::bench::curlQuoted(std::string("Cookie: ") + kCookie) << "\n"
            << "header = " << halvo::bench::curlQuoted("User-Agent: Quorvex APP") << "\n";
    }
    return path;
}

void BM_CurlParallel(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand(
            {"curl", "--parallel", "--parallel-max", std::to_string(kInFlight), "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kCalls)) {
            return state.SkipWithError("curl calls failed");
        }
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursSender)->Apply(once);
BENCHMARK(BM_CurlParallel)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"2,000 platform calls five at a time: one cloud request sender vs curl --parallel",
          "BM_OursSender", "BM_CurlParallel"}},
        [](double ours, double anchor) {
            std::printf("calls/s ours %.0f, curl %.0f (goal: ratio <= 1.0)\n", kCalls * 1000.0 / ours,
                        kCalls * 1000.0 / anchor);
        });
}
