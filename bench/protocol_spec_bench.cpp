// 1,000 module spec requests, one after another, to the simulated business
// platform over HTTPS with keep-alive:
//  - ours: HalvoProtocolSpec::getModuleSpec, each sent from the callback of
//    the one before (the reply read into the record each time), as a client
//    that chains its calls does: no thread of the benchmark's own stands
//    between two requests, as none does between curl's;
//  - anchor: one curl run making the same 1,000 empty POSTs with the same
//    headers in sequence over one kept connection (curl -K list).
// The ratio is ours/anchor of the wall time of the batch; the goal is <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;

constexpr int kRequests = 1000;
constexpr const char* kPattern = "*.smb-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=bench-cookie";

halvo::bench::SimulatedServer& platform() {
    static halvo::bench::SimulatedServer p("Halvo Protocol Spec Bench Root", kPattern, "api.smb-bench.halvo.test",
                                           {"--cookie", kCookie});
    return p;
}

// One request's end, waited on by the timing loop.
class Done {
public:
    void set(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        code_ = code;
        done_ = true;
        cond_.notify_all();
    }
    // The code, or 1 when no callback came in time.
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
        done_ = false;
        return came ? code_ : 1;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    int code_ = 0;
};

// Requests sent one after another, each from the callback of the one
// before; the timing thread waits for the last.
struct Chain {
    HalvoProtocolSpec& spec;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway;
    Done& done;
    int left = 0;

    // The first failing code, or 0 once `count` requests have been answered.
    int run(int count) {
        left = count;
        next();
        return done.wait();
    }
    void next() {
        spec.getModuleSpec(
            [this](int32_t code) {
                if (code != 0 || --left == 0) {
                    done.set(code);
                } else {
                    next();
                }
            },
            gateway);
    }
};

void BM_OursModuleSpec(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    if (!gateway->start()) return state.SkipWithError("no gateway");
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService,
                             knet::gateway::SMBCloudService::create("https://127.0.0.1", platform().port(), kPattern));
    gateway->postServiceConfig(kbusiness::HalvoBusiness::kPlatformService,
                               std::make_shared<knet::gateway::SMBCloudTokenMsg>(kCookie));
    HalvoProtocolSpec spec;
    Done done;
    Chain chain{spec, gateway, done};
    // Warm-up: one request opens the connection.
    if (chain.run(1) != 0) return state.SkipWithError("warm-up request failed");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (chain.run(kRequests) != 0) return state.SkipWithError("a request failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!spec.searchVideoV3()) state.SkipWithError("the record was not filled");
    gateway->stop();
}

std::string writeCurlConfig() {
    const std::string path = platform().file("spec.curl");
    std::ofstream out(path);
    const std::string url =
        "https://127.0.0.1:" + std::to_string(platform().port()) + HalvoProtocolSpec::kModuleSpecPath;
    for (int i = 0; i < kRequests; ++i) {
        if (i > 0) out << "next\n";
        out << "url = " << halvo::bench::curlQuoted(url) << "\ncacert = " << halvo::bench::curlQuoted(platform().caPath())
            << "\nhttp1.1\nsilent\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
            << "data-binary = \"\"\n"
            << "header = " << halvo::bench::curlQuoted("Content-Type: application/json; charset=UTF-8") << "\n"
            << "header = " << halvo::bench::curlQuoted("Connection: keep-alive") << "\n"
            << "header = " << halvo::bench::curlQuoted(std::string("Cookie: ") + kCookie) << "\n"
            << "header = " << halvo::bench::curlQuoted("User-Agent: Quorvex APP") << "\n";
    }
    return path;
}

void BM_CurlSequential(benchmark::State& state) {
    if (!platform().ok()) return state.SkipWithError("the simulated platform did not start");
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kRequests)) {
            return state.SkipWithError("curl requests failed");
        }
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b);
}

BENCHMARK(BM_OursModuleSpec)->Apply(once);
BENCHMARK(BM_CurlSequential)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"1,000 module spec requests in sequence: HalvoProtocolSpec vs curl -K over one connection",
          "BM_OursModuleSpec", "BM_CurlSequential"}},
        [](double ours, double anchor) {
            std::printf("requests/s ours %.0f, curl %.0f (goal: ratio <= 1.0)\n", kRequests * 1000.0 / ours,
                        kRequests * 1000.0 / anchor);
        });
}
