// Battery-camera wake-up: as many cameras as the manager's pool has
// threads, asleep and awake 1 s after their wake-up, woken together until
// the last final report reaches the GUI thread.
//  - ours: LowPowerManager over the direct device road;
//  - anchor: one curl loop per camera sending the same wake-up and then a
//    status query a second until the camera answers awake.
// Both wait for the cameras, so the ratio shows what the manager adds.
// Goal: ratio <= 1.1.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/ui/deviceSetting/low_power_fixture.h"
// clang-format on

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "ui/deviceSetting/low_power_manager.h"
#include "bench/support/bench_ratio.h"
#include "tests/support/child_process.h"
#include "ui/widgets/ui_task_provider.h"

namespace {

using halvo::test::lowpower::CameraSet;
using halvo::test::lowpower::json;

constexpr int kThreads = 4;
constexpr const char* kWakeUp = R"({"method":"do","low_power":{"wakeup":"null"}})";
constexpr const char* kStatus = R"({"method":"get","low_power":{"name":"wakeup_status"}})";

const json kAsleep = {{"status", 0}, {"wake_after_s", 1}};

struct Rig {
    Rig() {
        for (int i = 0; i < kThreads; ++i) {
            ids.push_back("cam-" + std::to_string(i));
            ready = ready && cameras.add(ids.back(), kAsleep, 10);
        }
        cameras.install(manager);
    }
    std::string url(int i) { return "http://127.0.0.1:" + std::to_string(cameras.camera(ids[i]).port()) + "/"; }
    // Every camera asleep again.
    bool reset() {
        for (int i = 0; i < kThreads; ++i) {
            const auto r = halvo::test::runCommand(
                {"curl", "-s", "--data-binary", halvo::test::lowpower::lowPowerScenario(kAsleep).dump(),
                 url(i) + "__sim/scenario"});
            if (r.exitCode != 0) return false;
        }
        return true;
    }

    UITaskProvider provider{kThreads};
    LowPowerManager manager{provider};
    CameraSet cameras;
    std::vector<std::string> ids;
    bool ready = true;
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_ManagerWakesCameras(benchmark::State& state) {
    if (!rig().ready) return state.SkipWithError("camera did not start");
    for (auto _ : state) {
        state.PauseTiming();
        if (!rig().reset()) return state.SkipWithError("scenario reset failed");
        int finals = 0;
        QObject context;
        QObject::connect(&rig().manager, &LowPowerManager::signalLowPowerWakeUp, &context,
                         [&](const std::string&, int status, int) { finals += status != Waking; });
        state.ResumeTiming();
        for (const std::string& id : rig().ids) rig().manager.wakeUp(id, WakeNow, true);
        QDeadlineTimer deadline(60000);
        while (finals < kThreads && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        if (finals < kThreads) return state.SkipWithError("cameras did not wake");
    }
}

// One camera's curl loop: the wake-up, then a status query a second.
bool curlLoop(const std::string& url) {
    if (halvo::test::runCommand({"curl", "-s", "--data-binary", kWakeUp, url}).exitCode != 0) return false;
    for (int poll = 0; poll < 30; ++poll) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto r = halvo::test::runCommand({"curl", "-s", "--data-binary", kStatus, url});
        if (r.exitCode != 0) return false;
        if (r.out.find("\"status\": \"2\"") != std::string::npos || r.out.find("\"status\":\"2\"") != std::string::npos)
            return true;
    }
    return false;
}

void BM_CurlWakesCameras(benchmark::State& state) {
    if (!rig().ready) return state.SkipWithError("camera did not start");
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    for (auto _ : state) {
        state.PauseTiming();
        if (!rig().reset()) return state.SkipWithError("scenario reset failed");
        state.ResumeTiming();
        std::vector<std::thread> loops;
        std::vector<char> ok(kThreads, 0);
        for (int i = 0; i < kThreads; ++i) {
            loops.emplace_back([i, &ok, url = rig().url(i)] { ok[i] = curlLoop(url); });
        }
        for (auto& t : loops) t.join();
        for (char good : ok) {
            if (!good) return state.SkipWithError("curl loop failed");
        }
    }
}

}  // namespace

HALVO_ONE_PASS_BENCH(BM_ManagerWakesCameras);
HALVO_ONE_PASS_BENCH(BM_CurlWakesCameras);

int main(int argc, char** argv) {
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    halvo::bench::printRatios(reporter, {{"battery cameras woken by the manager vs curl loops (goal <= 1.1)",
                                          "BM_ManagerWakesCameras", "BM_CurlWakesCameras"}});
    return 0;
}
