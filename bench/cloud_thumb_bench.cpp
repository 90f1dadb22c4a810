// Cloud thumbnails from nginx on 127.0.0.1: 1,000 small JPEGs fetched
// through "transfer.cloudThumbTransfer" (six at a time, with its three
// headers), against one curl run that fetches the same URLs into files six
// at a time with the same headers (curl --parallel --parallel-max 6 -K
// list.cfg). The ratio of the batch times has the goal <= 1.0.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "business/transfer/cloud_thumb_fetch.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ratio's title and the report line in main spell out 1,000 and 6 KiB as text, so a change
// here has to be made there too.
constexpr int kPictures = 1000;
constexpr int kPictureBytes = 6 * 1024;

// The first call starts nginx and writes the pictures; later calls return the same server, so both
// benchmarks read the same files. After a failed start the object is still returned but holds no
// pictures, and the fetches then have nothing to succeed on.
halvo::test::HttpNginx& peer() {
    static halvo::test::HttpNginx* nginx = [] {
        auto* made = new halvo::test::HttpNginx;
        if (!halvo::test::startRequestsNginx(*made)) {
            std::fprintf(stderr, "nginx did not start: %s\n", made->errorLog().c_str());
            return made;
        }
        halvo::test::runCommand({"mkdir", "-p", made->www() + "/thumbs"});
        // A fixed seed gives the same bytes on each run, and random bytes leave nothing to gain
        // from compression. One picture's content is written under all 1,000 names.
        std::mt19937 random(11);
        std::string picture(kPictureBytes, '\0');
        for (char& c : picture) c = static_cast<char>(random());
        // FF D8 is the marker that opens a JPEG. The rest stays noise, so these files begin like
        // pictures but cannot be decoded as such.
        picture[0] = '\xff';
        picture[1] = '\xd8';
        for (int i = 0; i < kPictures; ++i) {
            std::ofstream(made->www() + "/thumbs/p" + std::to_string(i) + ".jpg", std::ios::binary) << picture;
        }
        return made;
    }();
    return *nginx;
}

halvo::test::TempDir& scratch() {
    static halvo::test::TempDir dir;
    return dir;
}

std::string pictureUrl(int i) { return halvo::test::requestsUrl(peer(), "/thumbs/p" + std::to_string(i) + ".jpg"); }

void BM_OursThumbs(benchmark::State& state) {
    if (!halvo::test::haveProgram("nginx")) return state.SkipWithError("no nginx");
    // Called for its side effect: otherwise the first pictureUrl() would start nginx and write
    // 1,000 files inside the timed stretch.
    peer();
    if (!halvo::test::facadeKinds().started) return state.SkipWithError("the facade did not start");
    for (auto _ : state) {
        const std::string folder = scratch().file("ours");
        halvo::test::runCommand({"rm", "-rf", folder});
        halvo::test::runCommand({"mkdir", "-p", folder});
        std::mutex mutex;
        std::condition_variable cond;
        int finished = 0;
        int ok = 0;
        kbusiness::transfer::CloudThumbRequest request;
        request.onFinish = [&](uint32_t, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            // Failed fetches count as finished too, so the wait below ends even when some fail; ok
            // keeps the two cases apart.
            if (e1.code == 0) ++ok;
            // Only the last finish ends the wait. Woken at every finish,
            // the waiter took this mutex against the transfer thread still
            // inside its callback: a cost of this harness, not of the fetches.
            if (finished == kPictures) cond.notify_all();
        };
        const auto start = Clock::now();
        for (int i = 0; i < kPictures; ++i) {
            // One request object serves the whole batch. Just the URL and the path change, so each
            // fetch reports to the same onFinish.
            request.url = pictureUrl(i);
            request.savePath = folder + "/p" + std::to_string(i) + ".jpg";
            kbusiness::transfer::FetchCloudThumbJpeg(request);
        }
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first sleep, so a batch that finishes before this
        // thread gets here is not missed.
        if (!cond.wait_for(lock, std::chrono::minutes(10), [&] { return finished == kPictures; })) {
            return state.SkipWithError("the fetches did not end");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Failures can come back faster than pictures, so a pass with even one of them reports an
        // error instead of a time.
        if (ok != kPictures) return state.SkipWithError("some fetches failed");
        state.SetIterationTime(seconds);
    }
}

void BM_CurlThumbs(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("nginx")) {
        return state.SkipWithError("no curl or nginx");
    }
    const std::string folder = scratch().file("curl");
    halvo::test::runCommand({"mkdir", "-p", folder});
    const std::string config = scratch().file("list.cfg");
    {
        // The inner block closes the stream, which flushes the list to disk before curl opens it.
        std::ofstream out(config);
        // These options stand once, with no "next" between the URLs, so they apply to the whole
        // list. The write-out prints one status per transfer for curlOkCount to count.
        out << "write-out = \"%{http_code}\\n\"\n"
               "header = \"Accept: image/jpeg\"\nheader = \"X-Support-Encryption: true\"\n"
               "header = \"X-Support-Redirect: true\"\n";
        for (int i = 0; i < kPictures; ++i) {
            out << "url = " << halvo::bench::curlQuoted(pictureUrl(i)) << "\noutput = "
                << halvo::bench::curlQuoted(folder + "/p" + std::to_string(i) + ".jpg") << "\n";
        }
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto r =
            halvo::test::runCommand({"curl", "--silent", "--parallel", "--parallel-max", "6", "-K", config});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Without --fail curl exits with 0 even for a 404, so the printed statuses have to be
        // counted as well.
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != static_cast<size_t>(kPictures)) {
            return state.SkipWithError("curl fetches failed");
        }
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    // One iteration is a whole batch. With manual time just the value given to SetIterationTime
    // counts, which leaves out clearing the folder and writing the list.
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_OursThumbs)->Apply(once);
BENCHMARK(BM_CurlThumbs)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"1,000 cloud thumbnails six at a time: transfer.cloudThumbTransfer vs curl --parallel-max 6",
          "BM_OursThumbs", "BM_CurlThumbs"}},
        [](double ours, double anchor) {
            std::printf("1000 x 6 KiB JPEG: ours %.1f ms, curl %.1f ms (goal: ratio <= 1.0)\n", ours, anchor);
        });
}
