// Version-2 management-server logins against the simulated platform
// (HTTPS, keep-alive), one after another:
//  - ours: account::platformLogin, which reads the module spec and then
//    sends the login, the caller waiting for each login's callback;
//  - anchor: one curl run that posts the same two bodies per login over one
//    kept connection.
// The ratio is ours/anchor of the time per login; the goal is <= 1.2.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/account_requests.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace account = kbusiness::HalvoBusiness::account;
using Clock = std::chrono::steady_clock;

constexpr int kLogins = 200;
constexpr int kWarmUp = 10;
constexpr const char* kModuleSpecPath = "/korrin/protocol/v1/getModuleSpec";
const account::LoginParams kParams{"operator", "bench-Secret-1", "halvo-desktop", "uuid-bench"};

std::string scenarioPath() {
    static halvo::test::TempDir dir;
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << nlohmann::json{{"business", {{"platform", {{"mode", "v2"}}}}}}.dump();
    return path;
}

halvo::bench::SimulatedServer& platform() {
    static halvo::bench::SimulatedServer server("Halvo Login Bench Root", "*.login-bench.halvo.test",
                                                "platform.login-bench.halvo.test", {"--scenario", scenarioPath()});
    return server;
}

// Waits for the last call of one login.
class LoginWaiter {
public:
    account::LoginCallback callback() {
        return [this](int code, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            code_ = code;
            done_ = true;
            cond_.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
        done_ = false;
        return came && code_ == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;  // guarded by mutex_
    int code_ = -1;      // guarded by mutex_
};

void BM_OursPlatformLogin(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    kbusiness::gateway::SMBServiceGateWayContext context(kbusiness::gateway::defaultGatewayEndpoints());
    kbusiness::HalvoBusiness::HalvoProtocolSpec spec;
    const account::Platform target{&context, &spec};
    LoginWaiter waiter;
    auto login = [&] {
        account::platformLogin({platform().port(), "127.0.0.1", kParams, waiter.callback()}, target);
        return waiter.wait();
    };
    for (int i = 0; i < kWarmUp; ++i) {
        if (!login()) return state.SkipWithError("warm-up login failed");
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kLogins; ++i) {
            if (!login()) return state.SkipWithError("login failed");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kLogins);
    }
}

// kLogins pairs of POSTs (module spec, login) with the bodies ours sends.
std::string writeCurlConfig() {
    const std::string path = platform().file("logins.curl");
    std::ofstream out(path);
    const auto quoted = halvo::bench::curlQuoted;
    const std::string base = "https://127.0.0.1:" + std::to_string(platform().port());
    const std::string loginBody = nlohmann::json{{"appType", kParams.appType},
                                                 {"password", kParams.password},
                                                 {"terminalUUID", kParams.terminalUUID},
                                                 {"username", kParams.username}}
                                      .dump();
    for (int i = 0; i < kLogins; ++i) {
        for (const auto& [target, body] : {std::make_pair(std::string(kModuleSpecPath), std::string()),
                                           std::make_pair(std::string(account::kLoginPathV2), loginBody)}) {
            if (i > 0 || !body.empty()) out << "next\n";
            out << "url = " << quoted(base + target) << "\ncacert = " << quoted(platform().caPath())
                << "\nhttp1.1\nsilent\nrequest = \"POST\"\noutput = \"/dev/null\"\n"
                << "write-out = \"%{http_code}\\n\"\n"
                << "header = \"Content-Type: application/json; charset=UTF-8\"\n";
            if (!body.empty()) out << "data-binary = " << quoted(body) << "\n";
        }
    }
    return path;
}

void BM_CurlPlatformLogin(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(2 * kLogins)) {
            return state.SkipWithError("curl logins failed");
        }
        state.SetIterationTime(seconds / kLogins);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 5);
}

BENCHMARK(BM_OursPlatformLogin)->Apply(once);
BENCHMARK(BM_CurlPlatformLogin)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv, {{"time per version-2 management-server login vs curl (goal <= 1.2)", "BM_OursPlatformLogin",
                      "BM_CurlPlatformLogin"}});
}
