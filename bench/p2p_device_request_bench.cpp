// Device requests of a P2P protocol on the direct road, against curl:
//  - ours: 1,000 requests, one at a time, each sent by a protocol object
//    through sendDeviceRequest and the device configuration service to the
//    simulated camera, the next one sent once the previous reply has been
//    handled in a protocol step (gateway, connection, reply message,
//    stepping thread: everything a real attempt goes through);
//  - anchor: one curl run posting the same 1,000 bodies to the same camera
//    over one keep-alive connection (the ratio on the last line, goal <= 1.2),
//    and once more with a new connection per request, as ours makes them.
// The ratios are ours/anchor of the time per request.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_config.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::test::p2p::ScriptedBase;

constexpr int kRequests = 1000;
constexpr int32_t kStage = 101;
const std::string kBody = R"({"method":"do","p2p":{"request_p2p":{"version":"1.1"}}})";

class Camera {
public:
    Camera() {
        std::ofstream(dir_.file("camera.json"))
            << R"({"actions":{"p2p":{"request_p2p":{"sid":"S-1"}}}})";
        ok_ = sim_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"});
    }
    bool ok() const { return ok_; }
    int port() const { return sim_.port("http"); }
    std::string file(const std::string& name) { return dir_.file(name); }

private:
    halvo::test::TempDir dir_;
    halvo::test::Simulator sim_{halvo::test::Simulator::Kind::Camera};
    bool ok_ = false;
};

Camera& camera() {
    static Camera c;
    return c;
}

// One request and its reply, handled as a protocol step handles it.
bool roundTrip(ScriptedBase& proto, kutil::threads::Semaphore& wake) {
    const size_t before = proto.replies.size();
    proto.sendDeviceRequest(std::make_shared<std::string>(kBody));
    {
        std::unique_lock<std::mutex> lock(wake.mutex);
        if (!wake.cond.wait_for(lock, std::chrono::seconds(30), [&] { return proto.queuedMessages() > 0; })) {
            return false;
        }
    }
    proto.stepBegin(kStage);
    return proto.replies.size() == before + 1;
}

void BM_OursProtocolDeviceRequests(benchmark::State& state) {
    if (!camera().ok()) return state.SkipWithError("the simulated camera did not start");
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    if (!gateway->start()) return state.SkipWithError("no gateway");
    gateway->registerService("service.smbDevice", knet::gateway::DeviceConfigService::create());
    auto proto = std::make_shared<ScriptedBase>();
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto params = std::make_shared<knet::p2p::P2PParams>();
    params->strPeerIp = "127.0.0.1";
    params->iPeerPort = camera().port();
    auto server = std::make_shared<knet::p2p::P2PServerInfo>();
    server->gateway = gateway;
    server->deviceService = "service.smbDevice";
    proto->init(params, std::make_shared<knet::p2p::P2PClientInfo>(), server);
    proto->setSemaphore(wake);
    proto->stepBegin(kStage);
    if (!roundTrip(*proto, *wake)) return state.SkipWithError("warm-up round trip failed");
    for (auto _ : state) {
        proto->replies.clear();
        proto->calls.clear();
        const auto start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            if (!roundTrip(*proto, *wake)) return state.SkipWithError("round trip failed");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / kRequests);
    }
    gateway->stop();
}

// A curl config of the kRequests posts; with `closeEach` every request asks
// for a new connection, as the device configuration service does.
std::string writeCurlConfig(bool closeEach) {
    const std::string config = camera().file(closeEach ? "close.curl" : "keepalive.curl");
    {
        std::ofstream out(config);
        const std::string url = "http://127.0.0.1:" + std::to_string(camera().port()) + "/";
        for (int i = 0; i < kRequests; ++i) {
            if (i > 0) out << "next\n";
            out << "url = " << halvo::bench::curlQuoted(url) << "\nsilent\noutput = \"/dev/null\"\n"
                << "write-out = \"%{http_code}\\n\"\n"
                << "header = \"Content-Type: application/json; charset=UTF-8\"\n"
                << "data-binary = " << halvo::bench::curlQuoted(kBody) << "\n";
            if (closeEach) out << "header = \"Connection: close\"\n";
        }
    }
    return config;
}

void runCurl(benchmark::State& state, bool closeEach) {
    if (!camera().ok()) return state.SkipWithError("the simulated camera did not start");
    const std::string config = writeCurlConfig(closeEach);
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kRequests)) {
            return state.SkipWithError("curl requests failed");
        }
        state.SetIterationTime(seconds / kRequests);
    }
}

void BM_CurlKeepAliveDeviceRequests(benchmark::State& state) { runCurl(state, false); }
void BM_CurlNewConnectionDeviceRequests(benchmark::State& state) { runCurl(state, true); }

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 5);
}

BENCHMARK(BM_OursProtocolDeviceRequests)->Apply(once);
BENCHMARK(BM_CurlKeepAliveDeviceRequests)->Apply(once);
BENCHMARK(BM_CurlNewConnectionDeviceRequests)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    // The device configuration service opens a connection per request: this
    // line shows what is left once curl does the same.
    const double ours = reporter.fastest("BM_OursProtocolDeviceRequests");
    const double fresh = reporter.fastest("BM_CurlNewConnectionDeviceRequests");
    if (ours > 0 && fresh > 0) {
        std::printf("time per device request ours/curl with a new connection each: %.3f\n", ours / fresh);
    }
    const int printed = halvo::bench::printRatios(
        reporter, {{"time per device request of a P2P protocol vs curl over one keep-alive connection",
                    "BM_OursProtocolDeviceRequests", "BM_CurlKeepAliveDeviceRequests"}});
    return printed > 0 ? 0 : 1;
}
