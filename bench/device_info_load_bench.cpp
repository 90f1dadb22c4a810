// Play loads of 100 simulated cameras behind the simulated business cloud:
//  - ours: the background loader queues one play load per camera on its
//    pool and the run ends when the last one has reported Finished (the
//    cloud's details, then module spec, basic information and capabilities
//    through the cloud's passthrough, each reply stored into the device);
//  - anchor: one curl run posting the same recorded request sequence to
//    the same server over HTTPS, with the same login cookie, over one
//    kept-alive connection.
// The ratio is ours/anchor of the wall time of the 100 loads (goal <= 1.2).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "tests/business/halvo/device_info_load_sim.h"
#include "tests/business/halvo/load_events.h"
#include "tests/support/child_process.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::test::device_load::DeviceInfoLoadSim;
using halvo::test::device_load::LoadEvents;
using kbusiness::HalvoBusiness::HalvoDeviceInfoLoader;
using kbusiness::HalvoBusiness::LoadState;
using nlohmann::json;

constexpr int kCameras = 100;

std::string cameraId(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "LDCAM%04d", i);
    return id;
}

class Rig {
public:
    Rig() {
        if (!sim_.start(kCameras)) {
            error_ = "simulators: " + sim_.error();
            return;
        }
        // The warm-up run shows what a run sends.
        const size_t from = sim_.logged();
        if (!loadAll()) {
            error_ = "warm-up loads failed";
            return;
        }
        const auto lines = sim_.peers().server().logLines();
        for (size_t i = from; i < lines.size(); ++i) {
            const json e = json::parse(lines[i], nullptr, false);
            if (e.is_object()) requests_.push_back({e.value("path", ""), e.value("body", "")});
        }
        ok_ = !requests_.empty();
        if (!ok_) error_ = "no requests logged";
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    size_t requests() const { return requests_.size(); }

    // One play load of every camera, from an empty cache; true when all
    // succeeded.
    bool loadAll() {
        if (!sim_.openUser("run" + std::to_string(++runs_))) return false;
        auto loader = std::make_shared<HalvoDeviceInfoLoader>(sim_.manager(), sim_.gateway());
        LoadEvents events;
        for (int i = 1; i <= kCameras; ++i) loader->loadDeviceInfo(cameraId(i), 1, events.callback());
        const bool all = events.waitFor(LoadState::Finished, kCameras, std::chrono::seconds(120));
        loader->stopPool();
        if (!all) return false;
        for (const auto& e : events.events())
            if (e.state == LoadState::Finished && e.result != 0) return false;
        return true;
    }

    std::string curlConfig() {
        const std::string path = dir_.file("replay.curl");
        std::ofstream out(path);
        const std::string base = "https://127.0.0.1:" + std::to_string(sim_.peers().port());
        bool first = true;
        for (const auto& [target, body] : requests_) {
            if (!first) out << "next\n";
            first = false;
            out << "url = " << halvo::bench::curlQuoted(base + target) << "\n"
                << "data-binary = " << halvo::bench::curlQuoted(body) << "\n"
                << "header = " << halvo::bench::curlQuoted("Content-Type: application/json") << "\n"
                << "header = " << halvo::bench::curlQuoted(std::string("Cookie: ") + halvo::test::gateway::kGoodCookie)
                << "\n"
                << "cacert = " << halvo::bench::curlQuoted(halvo::test::gateway::businessCloudCA()->certPath()) << "\n"
                << "write-out = \"%{http_code}\\n\"\noutput = /dev/null\n";
        }
        return path;
    }

private:
    DeviceInfoLoadSim sim_;
    halvo::test::TempDir dir_;
    std::vector<std::pair<std::string, std::string>> requests_;
    int runs_ = 0;
    bool ok_ = false;
    std::string error_;
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_PlayLoads(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!rig().loadAll()) return state.SkipWithError("a load failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_CurlReplay(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    const std::string config = rig().curlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto r = halvo::test::runCommand({"curl", "-s", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != rig().requests()) {
            const std::string why = "curl replay failed (exit " + std::to_string(r.exitCode) + "): " + r.err.substr(0, 200);
            return state.SkipWithError(why.c_str());
        }
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_PlayLoads)->Apply(once);
BENCHMARK(BM_CurlReplay)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(std::getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error + 1);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    std::printf("requests per run of %d loads: %zu\n", kCameras, rig().requests());
    halvo::bench::printRatios(reporter, {{"play loads of 100 cameras vs curl replaying their requests (goal <= 1.2)",
                                          "BM_PlayLoads", "BM_CurlReplay"}});
    return 0;
}
