// Device requests over the direct HTTP road with the login done, against
// ApacheBench on the same simulated camera:
//  - ours: 100 devices (one parameter record each, logged in before the
//    clock starts) behind one simulated camera, 2 requests in flight per
//    device (the device configuration service's limit), 20,000 requests in
//    all, a fresh request channel and a new connection for each, every next
//    request sent from the previous one's callback;
//  - anchor: `ab -n 20000 -c 200 -p body.json` posting the same request to
//    the same camera under one of the handed-out tokens, a new connection
//    per request as well.
// The ratio is ours/anchor of the time per request (below 1: ours is
// faster); the requests-per-second ratio is printed above it (goal >= 0.7).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "business/device/device_comm_param.h"
#include "business/device/device_response.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/child_process.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceResponse;

constexpr int kDevices = 100;
constexpr int kInFlightPerDevice = 2;
constexpr int kRequests = 20000;
constexpr const char* kPassword = "Bench-Pa55";
const std::string kRequest = R"({"method":"get","device_info":{"name":["basic_info"]}})";

// The camera, the gateway and the logged-in devices, for the whole run.
class Rig {
public:
    Rig() {
        if (!camera_.start({"--encrypt-types", "1", "--account", std::string("admin=") + kPassword})) {
            error_ = "camera: " + camera_.error();
            return;
        }
        for (int i = 0; i < kDevices; ++i) {
            auto param = camera_.param(kPassword, "admin", "bench-dev-" + std::to_string(i));
            const DeviceResponse reply = road_.channel(param)->sendSync(kRequest, 1, -1);
            if (reply.code != 0 || param->token().empty()) {
                error_ = "login of device " + std::to_string(i) + " failed: " + std::to_string(reply.code);
                return;
            }
            devices_.push_back(param);
        }
        std::ofstream(camera_.dir().file("body.json")) << kRequest;
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string bodyPath() const { return camera_.dir().file("body.json"); }
    std::string tokenUrl() const {
        return "http://127.0.0.1:" + std::to_string(camera_.port()) + "/stok=" + devices_[0]->token() + "/ds";
    }

    // Runs `total` requests in kInFlightPerDevice chains per device. The
    // seconds taken, or a negative value when a reply failed or the run
    // did not end.
    double run(int total) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = 0;
            failed_ = 0;
            target_ = total;
        }
        issued_.store(0);
        total_.store(total);
        std::vector<std::shared_ptr<Chain>> chains;
        const auto start = Clock::now();
        for (const auto& device : devices_) {
            for (int i = 0; i < kInFlightPerDevice; ++i) {
                chains.push_back(std::make_shared<Chain>(Chain{device, nullptr}));
                next(chains.back());
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::seconds(300), [this] { return done_ >= target_; })) return -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return failed_ == 0 ? seconds : -1;
    }

private:
    // The channel of a chain's request in flight: the callback of a channel
    // runs only while someone holds it.
    struct Chain {
        std::shared_ptr<DeviceCommParam> device;
        std::shared_ptr<kbusiness::device::DeviceRequestImpl> channel;
    };

    void next(const std::shared_ptr<Chain>& chain) {
        if (issued_.fetch_add(1) >= total_.load()) {
            chain->channel.reset();
            return;
        }
        auto channel = road_.channel(chain->device);
        chain->channel = channel;
        channel->sendAsync(
            kRequest,
            [this, chain](DeviceResponse& reply) {
                arrive(reply.code == 0 && reply.body.find(R"("error_code":0)") != std::string::npos);
                next(chain);
            },
            1, -1);
    }

    void arrive(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!ok) ++failed_;
        if (done_ >= target_) cond_.notify_all();
    }

    LoginCamera camera_;
    DirectRoad road_;
    std::vector<std::shared_ptr<DeviceCommParam>> devices_;
    bool ok_ = false;
    std::string error_;

    std::atomic<int> issued_{0};
    std::atomic<int> total_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    // Guarded by mutex_.
    int target_ = 0;
    int done_ = 0;
    int failed_ = 0;
};

Rig& rig() {
    static Rig r;
    return r;
}

// "Requests per second:    1234.56 [#/sec] (mean)" from ab, read in the C
// locale; 0 when absent.
double requestsPerSecond(const std::string& out) {
    const std::string label = "Requests per second:";
    const size_t at = out.find(label);
    if (at == std::string::npos) return 0;
    std::istringstream in(out.substr(at + label.size()));
    in.imbue(std::locale::classic());
    double rps = 0;
    in >> rps;
    return rps;
}

bool abFailed(const std::string& out) {
    return out.find("Failed requests:        0") == std::string::npos || out.find("Non-2xx") != std::string::npos;
}

void BM_DeviceRequests(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    if (rig().run(kRequests / 10) < 0) return state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        const double seconds = rig().run(kRequests);
        if (seconds < 0) return state.SkipWithError("requests failed");
        state.SetIterationTime(seconds / kRequests);
    }
}

void BM_ApacheBench(benchmark::State& state) {
    if (!rig().ok()) return state.SkipWithError(rig().error().c_str());
    if (!halvo::test::haveProgram("ab")) return state.SkipWithError("ab (apache2-utils) is missing");
    const int concurrency = kDevices * kInFlightPerDevice;
    for (auto _ : state) {
        const auto r = halvo::test::runCommand({"ab", "-q", "-n", std::to_string(kRequests), "-c",
                                                std::to_string(concurrency), "-p", rig().bodyPath(), "-T",
                                                "application/json", rig().tokenUrl()});
        const double rps = requestsPerSecond(r.out);
        if (r.exitCode != 0 || rps <= 0 || abFailed(r.out)) return state.SkipWithError("ab failed");
        state.SetIterationTime(1.0 / rps);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_DeviceRequests)->Apply(once);
BENCHMARK(BM_ApacheBench)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    // Per-request log lines would measure the console, not the channel.
    kutil::Log::setLevel(std::getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_DeviceRequests");
    const double ab = reporter.fastest("BM_ApacheBench");
    if (ours > 0 && ab > 0) std::printf("requests/s ours/ab: %.3f (goal >= 0.7)\n", ab / ours);
    halvo::bench::printRatios(reporter, {{"time per device request, 100 devices x 2 in flight vs ab -c 200",
                                          "BM_DeviceRequests", "BM_ApacheBench"}});
    return 0;
}
