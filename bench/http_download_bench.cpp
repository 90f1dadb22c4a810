// HTTP downloads into files from nginx on 127.0.0.1:
//  - 100 files of 16 KiB at once through an HTTP download kind of limit 100
//    on the transfer engine, against one curl run fetching the same URLs
//    into files (curl --parallel --parallel-max 100 -K list.cfg); the ratio
//    of the batch times has the goal <= 1.2;
//  - one large file, against curl -so f; the ratio of the times (the
//    inverse of MB/s) has the goal <= 1.0, and CPU per GB is printed for
//    both. HALVO_DOWNLOAD_BENCH_MB sets its size (default 256).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "bench/support/cpu_seconds.h"
#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "business/transfer/http_download_process.h"
#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also the transfer limit on our side and --parallel-max on curl's, so both may have the whole
// batch in flight.
constexpr int kFiles = 100;
constexpr int kSmallBytes = 16 * 1024;
// The key under which ours() registers the transfer and submits to it; the two uses must agree.
const char kKind[] = "transfer.httpDownloadTransfer";

// Size in bytes from a count of MiB: the default 256 << 20 is 268,435,456. An unset variable, text
// without a number, zero and negative values all fall back to 256. The same function sizes the
// served file and the rate figures, which keeps them consistent.
int64_t largeBytes() {
    const char* mb = std::getenv("HALVO_DOWNLOAD_BENCH_MB");
    const int64_t n = mb ? std::atoll(mb) : 256;
    return (n > 0 ? n : 256) << 20;
}

// The lambda runs once, on the first call, and prepares both kinds of files. If nginx does not
// start, the object is returned all the same, without files, and the benchmarks see it as failed
// downloads.
halvo::test::TransferNginx& peer() {
    static halvo::test::TransferNginx* nginx = [] {
        auto* made = new halvo::test::TransferNginx;
        if (!made->start()) {
            std::fprintf(stderr, "nginx did not start: %s\n", made->nginx().errorLog().c_str());
            return made;
        }
        // A fixed seed, so the content is the same on each run. All 100 files share the one 16 KiB
        // block.
        std::mt19937 random(7);
        std::string small(kSmallBytes, '\0');
        for (char& c : small) c = static_cast<char>(random());
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(made->nginx().www() + "/s" + std::to_string(i), std::ios::binary) << small;
        }
        // Sparse: the server reads zeros without a disk behind them.
        halvo::test::runCommand({"truncate", "-s", std::to_string(largeBytes()), made->nginx().www() + "/large"});
        return made;
    }();
    return *nginx;
}

halvo::test::TempDir& scratch() {
    static halvo::test::TempDir dir;
    return dir;
}

// Downloads `urls` into files of `folder` with the engine; seconds, or -1.
double ours(const std::vector<std::string>& urls, const std::string& folder, int limit) {
    // Each call begins with an empty folder, so no file of an earlier repetition is overwritten.
    // This happens before the clock starts.
    halvo::test::runCommand({"rm", "-rf", folder});
    halvo::test::runCommand({"mkdir", "-p", folder});
    kbusiness::transfer::TransferEngine engine;
    engine.registerTransfer(kKind, std::make_shared<kbusiness::transfer::HttpDownloadTransfer>(
                                       [] { return std::make_shared<kbusiness::transfer::HttpDownloadProcess>(); },
                                       limit));
    engine.start();
    std::mutex mutex;
    std::condition_variable cond;
    // `finished` counts failures too, so the wait ends even when downloads fail; `ok` alone
    // decides the result.
    size_t finished = 0;
    size_t ok = 0;
    kbusiness::transfer::TransferCallbacks callbacks;
    callbacks.finish = [&](uint32_t, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
        // The notification is sent with the mutex held, so the waiting thread cannot return and
        // destroy the condition variable while notify_all is still using it.
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        if (e1.code == 0) ++ok;
        cond.notify_all();
    };
    // The time runs from the first submit until all finish callbacks have been seen. Starting and
    // stopping the engine lie outside it.
    const auto start = Clock::now();
    for (size_t i = 0; i < urls.size(); ++i) {
        auto request = std::make_shared<kbusiness::transfer::HttpDownloadRequest>();
        request->url = urls[i];
        // The index makes the names unique, f0 to f99 for the batch, so that parallel downloads do
        // not write to the same file.
        request->savePath = folder + "/f" + std::to_string(i);
        request->headers["Connection"] = "keep-alive";
        engine.submit(kKind, request, callbacks);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cond.wait_for(lock, std::chrono::minutes(20), [&] { return finished == urls.size(); })) return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    engine.stop();
    // One failed download voids the whole measurement: 99 of 100 gives -1, not a time for less
    // work.
    return ok == urls.size() ? seconds : -1;
}

std::vector<std::string> smallUrls() {
    std::vector<std::string> urls;
    for (int i = 0; i < kFiles; ++i) urls.push_back(peer().httpUrl("/s" + std::to_string(i)));
    return urls;
}

void BM_OursParallelSmall(benchmark::State& state) {
    // Tested before smallUrls(), whose call to peer() would try to start the server.
    if (!halvo::test::haveProgram("nginx")) return state.SkipWithError("no nginx");
    const auto urls = smallUrls();
    for (auto _ : state) {
        const double seconds = ours(urls, scratch().file("ours-small"), kFiles);
        if (seconds < 0) return state.SkipWithError("some downloads failed");
        state.SetIterationTime(seconds);
    }
}

void BM_CurlParallelSmall(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("nginx")) {
        return state.SkipWithError("no curl or nginx");
    }
    const std::string folder = scratch().file("curl-small");
    halvo::test::runCommand({"mkdir", "-p", folder});
    const std::string config = scratch().file("list.cfg");
    {
        // The inner scope closes the stream, so the list is complete on disk before curl reads it.
        std::ofstream out(config);
        // curl prints one status line per transfer, which curlOkCount evaluates below. The header
        // matches the one our requests carry.
        out << "write-out = \"%{http_code}\\n\"\nheader = \"Connection: keep-alive\"\n";
        const auto urls = smallUrls();
        for (size_t i = 0; i < urls.size(); ++i) {
            out << "url = " << halvo::bench::curlQuoted(urls[i]) << "\noutput = "
                << halvo::bench::curlQuoted(folder + "/f" + std::to_string(i)) << "\n";
        }
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto r = halvo::test::runCommand(
            {"curl", "--silent", "--parallel", "--parallel-max", std::to_string(kFiles), "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Both tests are needed: without --fail, curl exits with 0 for an HTTP error answer as
        // well, and only the status lines show it.
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kFiles)) {
            return state.SkipWithError("curl downloads failed");
        }
        state.SetIterationTime(seconds);
    }
}

void BM_OursLarge(benchmark::State& state) {
    if (!halvo::test::haveProgram("nginx")) return state.SkipWithError("no nginx");
    for (auto _ : state) {
        // The CPU readings enclose the whole of ours(), with the engine's start and stop, while
        // the returned seconds cover only submit to finish.
        const double cpu0 = halvo::bench::cpuSeconds(RUSAGE_SELF);
        const double seconds = ours({peer().httpUrl("/large")}, scratch().file("ours-large"), 1);
        const double cpu = halvo::bench::cpuSeconds(RUSAGE_SELF) - cpu0;
        // Comes before the failure test, so a partial file of a failed download is removed too.
        halvo::test::runCommand({"rm", "-rf", scratch().file("ours-large")});
        if (seconds < 0) return state.SkipWithError("the download failed");
        state.SetIterationTime(seconds);
        // The rate uses decimal units although the size is set in MiB: the default file counts as
        // 268.4 MB, so 0.5 s gives about 537 MB/s.
        state.counters["MB_per_s"] = largeBytes() / 1e6 / seconds;
        state.counters["cpu_s_per_GB"] = cpu / (largeBytes() / 1e9);
    }
}

void BM_CurlLarge(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("nginx")) {
        return state.SkipWithError("no curl or nginx");
    }
    for (auto _ : state) {
        const std::string target = scratch().file("curl-large");
        // RUSAGE_CHILDREN includes only children that have ended and been waited for. The running
        // nginx is therefore not in it, and the difference around the command is curl's share.
        const double cpu0 = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        const auto r = halvo::test::runCommand({"curl", "-so", target, peer().httpUrl("/large")});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
        ::unlink(target.c_str());
        if (r.exitCode != 0) return state.SkipWithError("curl failed");
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = largeBytes() / 1e6 / seconds;
        state.counters["cpu_s_per_GB"] = cpu / (largeBytes() / 1e9);
    }
}

// One iteration per repetition, timed by the value the body passes to SetIterationTime. Without
// the fixed count the library would choose its own number of downloads.
void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursParallelSmall)->Apply(once);
BENCHMARK(BM_CurlParallelSmall)->Apply(once);
BENCHMARK(BM_OursLarge)->Apply(once);
BENCHMARK(BM_CurlLarge)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    // The second and third strings of each entry must equal the names of the registered functions
    // above, ours first and curl second.
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"100 downloads of 16 KiB at once: transfer engine vs curl --parallel", "BM_OursParallelSmall",
          "BM_CurlParallelSmall"},
         {"one large download: transfer engine vs curl -so f", "BM_OursLarge", "BM_CurlLarge"}},
        [](double ours, double anchor) {
            std::printf("100 x 16 KiB: ours %.1f ms, curl %.1f ms (goal: ratio <= 1.2)\n", ours, anchor);
        });
}
