// Signed consumer-cloud passthrough round trips through the simulated cloud
// (HTTPS, keep-alive, the simulated camera inside it), one at a time:
//  - ours: a device request through the gateway, the device configuration
//    service and the consumer passthrough, signed as it is sent, the caller
//    waiting for each answer;
//  - anchor: one curl run that sends the same requests, signed beforehand
//    by the same code, over one kept connection.
// The ratio is ours/anchor of the time per round trip: below 1 means ours
// is faster; the goal in round trips per second is ours >= 0.7 x curl.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "bench/support/simulated_server.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_passthrough.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using knet::gateway::BasicCloudService;
using knet::gateway::DeviceConfigRequest;

constexpr int kRoundTrips = 400;
constexpr int kWarmUp = 20;
constexpr const char* kPattern = "*.cloud-bench.halvo.test";
const std::string kDeviceBody =
    R"({"method":"get","device_info":{"name":["basic_info"]},"video":{"name":["main","minor"]}})";

knet::gateway::CloudSigningSettings benchKeys() {
    knet::gateway::CloudSigningSettings s = knet::gateway::defaultCloudSigningSettings();
    s.signingSecret = "bench000-0000-4000-8000-000000000000";
    return s;
}

// The simulated cloud for the whole run.
halvo::bench::SimulatedServer& cloud() {
    static halvo::bench::SimulatedServer c = [] {
        knet::gateway::setCloudSigningSettings(benchKeys());
        const auto keys = benchKeys();
        return halvo::bench::SimulatedServer(
            "Halvo Cloud Bench Root", kPattern, "api.cloud-bench.halvo.test",
            {"--signing-secret", keys.signingSecret, "--access-key-id", keys.accessKeyId});
    }();
    return c;
}

std::shared_ptr<DeviceConfigRequest> deviceRequest() {
    auto request = std::make_shared<DeviceConfigRequest>();
    request->mode = DeviceConfigRequest::kModePassthrough;
    request->deviceId = "SIMCAM0001";
    request->cloudDeviceId = "SIMCAM0001";
    request->body = std::make_shared<std::string>(kDeviceBody);
    return request;
}

std::shared_ptr<BasicCloudService> makeService() {
    auto service = BasicCloudService::create("https://127.0.0.1", cloud().port());
    auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
    domain->sslCN = kPattern;
    service->handleConfig(domain);
    return service;
}

// One waiting caller's view of a request.
class Waiter {
public:
    knet::gateway::CompletionHandler handler() {
        return [this](uint32_t, knet::gateway::Error error, auto, std::shared_ptr<std::string> body) {
            std::lock_guard<std::mutex> lock(mutex_);
            ok_ = error.code == 0 && body && body->find("basic_info") != std::string::npos;
            done_ = true;
            cond_.notify_all();
        };
    }
    // False when the answer was an error or did not come.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = cond_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
        done_ = false;
        return came && ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;  // guarded by mutex_
    bool ok_ = false;    // guarded by mutex_
};

void BM_OursSignedPassthrough(benchmark::State& state) {
    if (!cloud().ok()) return state.SkipWithError("the simulated cloud did not start");
    knet::gateway::ServiceGateway gateway;
    if (!gateway.start()) return state.SkipWithError("no gateway");
    auto service = makeService();
    auto device = knet::gateway::DeviceConfigService::create();
    device->setPassthrough(service->getPassthrough());
    gateway.registerService("service.cloud", service);
    gateway.registerService("service.device", device);
    Waiter waiter;
    for (int i = 0; i < kWarmUp; ++i) {
        gateway.sendRequest("service.device", deviceRequest(), waiter.handler());
        if (!waiter.wait()) return state.SkipWithError("warm-up round trip failed");
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            gateway.sendRequest("service.device", deviceRequest(), waiter.handler());
            if (!waiter.wait()) return state.SkipWithError("round trip failed");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() /
                               kRoundTrips);
    }
    gateway.stop();
}

// A curl config of kRoundTrips POSTs, each signed by our code beforehand.
std::string writeCurlConfig() {
    auto service = makeService();
    const std::string path = cloud().file("requests.curl");
    std::ofstream out(path);
    const auto quoted = halvo::bench::curlQuoted;
    for (int i = 0; i < kRoundTrips; ++i) {
        auto cloudRequest = knet::gateway::BasicCloudPassthrough::buildCloudRequest(*deviceRequest());
        service->prepareRequest(*cloudRequest);
        if (i > 0) out << "next\n";
        out << "url = " << quoted("https://127.0.0.1:" + std::to_string(cloud().port()) + cloudRequest->path)
            << "\ncacert = " << quoted(cloud().caPath()) << "\nhttp1.1\nsilent\noutput = \"/dev/null\"\n"
            << "write-out = \"%{http_code}\\n\"\ndata-binary = " << quoted(*cloudRequest->body) << "\n";
        for (const auto& [name, value] : cloudRequest->headers) {
            out << "header = " << quoted(name + ": " + value) << "\n";
        }
    }
    return path;
}

void BM_CurlPreSignedPassthrough(benchmark::State& state) {
    if (!cloud().ok()) return state.SkipWithError("the simulated cloud did not start");
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kRoundTrips)) {
            return state.SkipWithError("curl round trips failed");
        }
        state.SetIterationTime(seconds / kRoundTrips);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 5);
}

BENCHMARK(BM_OursSignedPassthrough)->Apply(once);
BENCHMARK(BM_CurlPreSignedPassthrough)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    // Per-request log lines would measure the console, not the services.
    kutil::Log::setLevel(getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_OursSignedPassthrough");
    const double curl = reporter.fastest("BM_CurlPreSignedPassthrough");
    if (ours > 0 && curl > 0) {
        std::printf("signed passthrough round trips/s ours/curl: %.3f (goal >= 0.7)\n", curl / ours);
    }
    const int printed = halvo::bench::printRatios(
        reporter, {{"time per signed passthrough round trip vs curl with pre-signed requests",
                    "BM_OursSignedPassthrough", "BM_CurlPreSignedPassthrough"}});
    return printed > 0 ? 0 : 1;
}
