// 5,000 GETs of a 1 KiB body from nginx on 127.0.0.1, six at a time over
// kept connections:
//  - ours: every request submitted at once to an HTTP download transfer
//    kind of limit 6 on the transfer engine (a stage that GETs and discards
//    the body), timed until the last finish;
//  - anchor: one curl run fetching the same URLs
//    (curl --parallel --parallel-max 6 -K list.cfg).
// The ratio is ours/anchor of the time for the whole batch; the goal is
// <= 1.2.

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
#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/discarding_get_stage.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGets = 5000;
constexpr int kInFlight = 6;
const char kKind[] = "transfer.httpDownloadTransfer";

halvo::test::TransferNginx& peer() {
    static halvo::test::TransferNginx* nginx = [] {
        auto* made = new halvo::test::TransferNginx;
        if (!made->start()) std::fprintf(stderr, "nginx did not start: %s\n", made->nginx().errorLog().c_str());
        return made;
    }();
    return *nginx;
}

std::string urlOf(int i) { return peer().httpUrl("/kb?" + std::to_string(i)); }

void BM_OursTransferEngine(benchmark::State& state) {
    if (!halvo::test::haveProgram("nginx")) return state.SkipWithError("no nginx");
    peer();
    for (auto _ : state) {
        kbusiness::transfer::TransferEngine engine;
        engine.registerTransfer(kKind, std::make_shared<kbusiness::transfer::HttpDownloadTransfer>(
                                           [] { return std::make_shared<halvo::test::DiscardingGetStage>(); },
                                           kInFlight));
        engine.start();
        std::mutex mutex;
        std::condition_variable cond;
        int finished = 0;
        int ok = 0;
        kbusiness::transfer::TransferCallbacks callbacks;
        callbacks.finish = [&](uint32_t, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            if (e1.code == 0) ++ok;
            if (finished == kGets) cond.notify_all();
        };
        const auto start = Clock::now();
        for (int i = 0; i < kGets; ++i) {
            auto request = std::make_shared<kbusiness::transfer::HttpDownloadRequest>();
            request->url = urlOf(i);
            request->headers["Connection"] = "keep-alive";
            engine.submit(kKind, request, callbacks);
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return finished == kGets; });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok != kGets) return state.SkipWithError("some GETs failed");
        state.SetIterationTime(seconds);
    }
}

std::string writeCurlConfig() {
    static halvo::test::TempDir dir;
    const std::string path = dir.file("list.cfg");
    std::ofstream out(path);
    out << "write-out = \"%{http_code}\\n\"\nheader = \"Connection: keep-alive\"\n";
    for (int i = 0; i < kGets; ++i) {
        out << "url = " << halvo::bench::curlQuoted(urlOf(i)) << "\noutput = \"/dev/null\"\n";
    }
    return path;
}

void BM_CurlParallel(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("nginx")) {
        return state.SkipWithError("no curl or nginx");
    }
    const std::string config = writeCurlConfig();
    for (auto _ : state) {
        const auto start = Clock::now();
        const halvo::test::CommandResult r = halvo::test::runCommand(
            {"curl", "--silent", "--parallel", "--parallel-max", std::to_string(kInFlight), "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kGets)) {
            return state.SkipWithError("curl GETs failed");
        }
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursTransferEngine)->Apply(once);
BENCHMARK(BM_CurlParallel)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"5,000 GETs of 1 KiB six at a time: transfer engine vs curl --parallel", "BM_OursTransferEngine",
          "BM_CurlParallel"}},
        [](double ours, double anchor) {
            std::printf("GETs/s ours %.0f, curl %.0f (goal: ratio <= 1.2)\n", kGets * 1000.0 / ours,
                        kGets * 1000.0 / anchor);
        });
}
