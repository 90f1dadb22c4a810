// The full load of a 70-channel recorder over the direct HTTP road, logged
// in, against curl replaying the same request bodies:
//  - ours: kLoads loads one after another, each the identity, module spec,
//    whole and system capability, activation support, media port and the
//    channel table in three pages (9 requests), every reply read and stored
//    into a fresh DeviceInfo;
//  - anchor: one curl run posting the same 9 x kLoads bodies in sequence to
//    the same camera under the same token, over one kept-alive connection.
// The ratio is ours/anchor of the time per load (goal <= 1.2).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "business/device/basic_info_dev_comm.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::BasicInfoDevComm;
using kbusiness::device::DeviceInfo;
using nlohmann::json;

constexpr int kLoads = 50;
constexpr const char* kPassword = "Bench-Pa55";

json recorderScenario() {
    std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/load/recorder70.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

class Rig {
public:
    Rig() {
        scenario_ = recorderScenario();
        if (!scenario_.is_object()) {
            error_ = "no recorder scenario";
            return;
        }
        if (!camera_.start({"--encrypt-types", "1", "--account", std::string("admin=") + kPassword}, true,
                           scenario_)) {
            error_ = "camera: " + camera_.error();
            return;
        }
        param_ = camera_.param(kPassword);
        param_->channel = -1;
        // The warm-up load logs in and shows what a load sends.
        if (!load()) {
            error_ = "warm-up load failed";
            return;
        }
        for (const std::string& line : camera_.simulator().logLines()) {
            const json e = json::parse(line, nullptr, false);
            if (e.is_object() && !e.contains("login") && e.value("token_state", "") == "login")
                bodies_.push_back(e.value("body", ""));
        }
        ok_ = !bodies_.empty() && !param_->token().empty();
        if (!ok_) error_ = "no requests logged";
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    size_t requestsPerLoad() const { return bodies_.size(); }

    bool load() {
        auto d = std::make_shared<DeviceInfo>("bench-nvr");
        d->setDeviceType(kbusiness::device::kKindRecorder);
        d->setMac(scenario_["modules"]["device_info"]["basic_info"]["mac"]);
        auto r = road_.request(param_);
        BasicInfoDevComm comm;
        return comm.getBasicInfo(r, d) == 0 && comm.getModuleSpec(r, d) == 0 && comm.getWholeCapability(r, d) == 0 &&
               comm.getSystemCapability(r, d) == 0 && comm.getActivateSupport(r, d) == 0 &&
               comm.getVideoPort(r, d) == 0 && comm.getChannelInfo(r, d) == 0 && d->getMaxChannelNum() == 70;
    }

    // A curl config posting every body of a load, kLoads times, each
    // request its own ("next"), all over the connection curl keeps alive;
    // with `closeEach` every request asks for a new connection, as the
    // device configuration service makes them.
    std::string curlConfig(bool closeEach) const {
        const std::string path = camera_.dir().file(closeEach ? "close.curl" : "load.curl");
        std::ofstream out(path);
        const std::string url =
            "http://127.0.0.1:" + std::to_string(camera_.port()) + "/stok=" + param_->token() + "/ds";
        for (int i = 0; i < kLoads; ++i) {
            for (const std::string& body : bodies_) {
                if (i > 0 || &body != &bodies_.front()) out << "next\n";
                out << "url = " << halvo::bench::curlQuoted(url) << "\n"
                    << "data-binary = " << halvo::bench::curlQuoted(body) << "\n"
                    << "header = " << halvo::bench::curlQuoted("Content-Type: application/json") << "\n"
                    << (closeEach ? "header = \"Connection: close\"\n" : "")
                    << "write-out = \"%{http_code}\\n\"\noutput = /dev/null\n";
            }
        }
        return path;
    }

private:
    json scenario_;
    LoginCamera camera_;
    DirectRoad road_;
    std::shared_ptr<kbusiness::device::DeviceCommParam> param_;
    std::vector<std::string> bodies_;
    bool ok_ = false;
    std::string error_;
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_DeviceLoad(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kLoads; ++i) {
            if (!rig().load()) return state.SkipWithError("a load failed");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kLoads);
    }
}

void runCurlReplay(benchmark::State& state, bool closeEach) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    const std::string config = rig().curlConfig(closeEach);
    const size_t expected = rig().requestsPerLoad() * kLoads;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto r = halvo::test::runCommand({"curl", "-s", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != expected) {
            const std::string why = "curl replay failed (exit " + std::to_string(r.exitCode) + "): " +
                                    r.out.substr(0, 40) + r.err.substr(0, 200);
            return state.SkipWithError(why.c_str());
        }
        state.SetIterationTime(seconds / kLoads);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 5);
}

void BM_CurlReplay(benchmark::State& state) { runCurlReplay(state, false); }
void BM_CurlReplayNewConnections(benchmark::State& state) { runCurlReplay(state, true); }

BENCHMARK(BM_DeviceLoad)->Apply(once);
BENCHMARK(BM_CurlReplay)->Apply(once);
BENCHMARK(BM_CurlReplayNewConnections)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(std::getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    std::printf("requests per load: %zu\n", rig().requestsPerLoad());
    // The device configuration service opens a new connection for every
    // request: this line shows what is left once curl does the same.
    const double ours = reporter.fastest("BM_DeviceLoad");
    const double fresh = reporter.fastest("BM_CurlReplayNewConnections");
    if (ours > 0 && fresh > 0) std::printf("time per load ours/curl with a new connection each: %.3f\n", ours / fresh);
    halvo::bench::printRatios(reporter, {{"full load of a 70-channel recorder vs curl replaying its bodies (goal <= 1.2)",
                                          "BM_DeviceLoad", "BM_CurlReplay"}});
    return 0;
}
