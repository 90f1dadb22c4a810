// The HTTP service behind a running gateway, against nginx on 127.0.0.1,
// each figure beside its anchor in the same run:
//  - 20,000 keep-alive GETs, 50 in flight (each next GET sent from the
//    previous answer's handler), against `wrk -t2 -c50` on the same URL:
//    time per request, so ours/anchor below 2 meets the goal of at least
//    half of wrk's requests per second;
//  - 5,000 keep-alive GETs one after another through the gateway, against
//    the same through a bare HTTP client on one connection, both sent from
//    a caller thread that waits for each answer: the gateway's overhead per
//    request (its worker's hand-over and the pool's bookkeeping).
// Every ratio is ours/anchor of a time per request: below 1 means ours is
// faster.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "net/aio/http_client.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using knet::gateway::HTTPRequest;

constexpr int kLoadRequests = 20000;
constexpr int kInFlight = 50;
constexpr int kSequentialRequests = 5000;
constexpr int kWarmUp = 200;
constexpr int kWrkSeconds = 2;
constexpr char kService[] = "service.http";
constexpr char kPath[] = "/get";

// nginx answering every GET with a short body, for the whole run.
class Nginx {
public:
    Nginx() : port_(halvo::test::freePort()) {
        const std::string d = dir_.path();
        std::ofstream conf(dir_.file("nginx.conf"));
        conf << "user root;\nworker_processes 1;\nerror_log " << d << "/error.log;\npid " << d
             << "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
             << "  keepalive_requests 100000000;\n  keepalive_timeout 300s;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf << "  " << t << "_temp_path " << d << ";\n";
        }
        conf << "  server { listen 127.0.0.1:" << port_ << "; location / { return 200 \"ok\"; } }\n}\n";
        conf.close();
        ok_ = process_.start({"nginx", "-p", d, "-c", dir_.file("nginx.conf"), "-g", "daemon off;"},
                             dir_.file("nginx.out")) &&
              halvo::test::waitForTcpPort(port_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }

private:
    halvo::test::TempDir dir_;
    halvo::test::ChildProcess process_;
    int port_;
    bool ok_ = false;
};

Nginx& nginx() {
    static Nginx server;
    return server;
}

// Counts answers and wakes the waiter when `target` have come.
class Countdown {
public:
    void reset(int target) {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = target;
        done_ = 0;
        failed_ = 0;
    }
    // Returns the answers counted so far, this one included.
    int arrive(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!ok) ++failed_;
        if (done_ >= target_) cond_.notify_all();
        return done_;
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(120), [this] { return done_ >= target_; });
    }
    int failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int target_ = 0;
    int done_ = 0;
    int failed_ = 0;
};

// One gateway with the HTTP service, kept for the whole run so its
// connections stay warm between repetitions.
class ServiceRig {
public:
    ServiceRig() {
        gateway_.start();
        gateway_.registerService(
            kService, std::make_shared<knet::gateway::HTTPService>("http://127.0.0.1", nginx().port()));
    }
    ~ServiceRig() { gateway_.stop(); }

    // Runs `total` GETs one after another from the calling thread, each sent
    // once the previous answer has come. Seconds taken, or negative.
    double runFromCaller(int total) {
        const auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            answered_.reset(1);
            auto request = std::make_shared<HTTPRequest>();
            request->path = kPath;
            request->setHeader("Connection", "keep-alive");
            gateway_.sendRequest(kService, request,
                                 [this](uint32_t, knet::gateway::Error error,
                                        std::shared_ptr<knet::gateway::Response> response,
                                        std::shared_ptr<std::string>) {
                                     answered_.arrive(error.code == 0 && response);
                                 });
            if (!answered_.wait() || answered_.failed() > 0) return -1;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Runs `total` GETs with `inFlight` chains; each answer sends the next
    // GET of its chain from the handler. Returns the seconds taken, or a
    // negative value when answers failed or did not come.
    double run(int total, int inFlight) {
        countdown_.reset(total);
        issued_ = inFlight;
        total_ = total;
        const auto start = Clock::now();
        for (int i = 0; i < inFlight; ++i) sendOne();
        if (!countdown_.wait() || countdown_.failed() > 0) return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    void sendOne() {
        auto request = std::make_shared<HTTPRequest>();
        request->path = kPath;
        request->setHeader("Connection", "keep-alive");
        gateway_.sendRequest(kService, request,
                             [this](uint32_t, knet::gateway::Error error,
                                    std::shared_ptr<knet::gateway::Response> response,
                                    std::shared_ptr<std::string>) {
                                 countdown_.arrive(error.code == 0 && response);
                                 if (issued_.fetch_add(1) < total_) sendOne();
                             });
    }

    knet::gateway::ServiceGateway gateway_;
    Countdown countdown_;
    Countdown answered_;
    std::atomic<int> issued_{0};
    std::atomic<int> total_{0};
};

ServiceRig& rig() {
    static ServiceRig r;
    return r;
}

// A bare HTTP client on one kept connection, driven like the sequential
// gateway run: a caller thread sends a GET and waits for its answer.
class BareClient {
public:
    BareClient() : client_(knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportTCP,
                                                         knet::gateway::HTTPClientContext::kRunnerOptions)) {
        // Idle between the runs of other benchmarks: no read time-out.
        client_->setReadTimeout(0);
        client_->setServer("127.0.0.1", nginx().port());
    }

    double run(int total) {
        const auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            // A fresh exchange on the kept connection, as the pool makes one.
            client_->close();
            knet::aio::HTTPClientCallbacks callbacks;
            callbacks.onData = [this](const char*, int) { answered_.arrive(true); };
            callbacks.onError = [this](int) { answered_.arrive(false); };
            client_->setCallbacks(callbacks, false);
            client_->setHeader("Connection", "keep-alive");
            answered_.reset(1);
            if (client_->sendRequest("GET", kPath, nullptr, 0)) {
                // nginx ended the idle connection: connect again, once.
                client_->setServer("127.0.0.1", nginx().port());
                if (client_->sendRequest("GET", kPath, nullptr, 0)) return -1;
            }
            if (!answered_.wait() || answered_.failed() > 0) return -1;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::shared_ptr<knet::aio::HTTPClient> client_;
    Countdown answered_;
};

BareClient& bare() {
    static BareClient c;
    return c;
}

void BM_ServiceKeepAliveGets50(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    if (rig().run(kWarmUp * kInFlight / 10, kInFlight) < 0) return state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        const double seconds = rig().run(kLoadRequests, kInFlight);
        if (seconds < 0) return state.SkipWithError("requests failed");
        state.SetIterationTime(seconds / kLoadRequests);
    }
}

void BM_WrkKeepAliveGets50(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        const halvo::test::CommandResult r = halvo::test::runCommand(
            {"wrk", "-t2", "-c" + std::to_string(kInFlight), "-d" + std::to_string(kWrkSeconds) + "s",
             nginx().url()});
        double rps = 0;
        const size_t at = r.out.find("Requests/sec:");
        if (at != std::string::npos) rps = std::atof(r.out.c_str() + at + 13);
        if (r.exitCode != 0 || rps <= 0) return state.SkipWithError("wrk failed");
        state.SetIterationTime(1.0 / rps);
    }
}

void BM_ServiceSequentialGets(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    if (rig().runFromCaller(kWarmUp) < 0) return state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        const double seconds = rig().runFromCaller(kSequentialRequests);
        if (seconds < 0) return state.SkipWithError("requests failed");
        state.SetIterationTime(seconds / kSequentialRequests);
    }
}

void BM_BareClientSequentialGets(benchmark::State& state) {
    if (!nginx().ok()) return state.SkipWithError("nginx did not start");
    if (bare().run(kWarmUp) < 0) return state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        const double seconds = bare().run(kSequentialRequests);
        if (seconds < 0) return state.SkipWithError("requests failed");
        state.SetIterationTime(seconds / kSequentialRequests);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    halvo::bench::repeatForFastest(b, 5);
}

BENCHMARK(BM_ServiceKeepAliveGets50)->Apply(once);
BENCHMARK(BM_WrkKeepAliveGets50)->Apply(once);
BENCHMARK(BM_ServiceSequentialGets)->Apply(once);
BENCHMARK(BM_BareClientSequentialGets)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    // Per-request log lines would measure the console, not the service.
    kutil::Log::setLevel(std::getenv("BENCH_DEBUG") ? 0 : kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours50 = reporter.fastest("BM_ServiceKeepAliveGets50");
    const double wrk50 = reporter.fastest("BM_WrkKeepAliveGets50");
    if (ours50 > 0 && wrk50 > 0) {
        std::printf("50 in flight, requests/s ours/wrk: %.3f (goal >= 0.5)\n", wrk50 / ours50);
    }
    const double gateway = reporter.fastest("BM_ServiceSequentialGets");
    const double direct = reporter.fastest("BM_BareClientSequentialGets");
    if (gateway > 0 && direct > 0) {
        std::printf("gateway overhead per request: %.1f us\n", gateway - direct);
    }
    halvo::bench::printRatios(
        reporter,
        {{"time per request, 20,000 keep-alive GETs, 50 in flight vs wrk -t2 -c50 (goal <= 2)",
          "BM_ServiceKeepAliveGets50", "BM_WrkKeepAliveGets50"},
         {"time per request, keep-alive GETs one after another, gateway vs bare HTTP client",
          "BM_ServiceSequentialGets", "BM_BareClientSequentialGets"}});
    return 0;
}
