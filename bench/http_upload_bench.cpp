// One large streamed upload to nginx on 127.0.0.1 (which keeps the body as
// a file), through the transfer engine's upload stage in blocks of 65536
// and of 4096 bytes, against curl -X POST -T f to the same location.
// The ratio of the times has the goal <= 1.2 at 65536.
// HALVO_UPLOAD_BENCH_MB sets the size (default 1024).

#include <benchmark/benchmark.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench/support/ratio_main.h"
#include "business/transfer/http_transfer.h"
#include "business/transfer/http_upload_process.h"
#include "business/transfer/http_upload_request.h"
#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/upload_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kKind[] = "transfer.httpUploadTransfer";

// Gives the size in bytes: the setting counts units of 2^20, so 1024 becomes 1024 << 20 =
// 1,073,741,824. Zero, negative or non-numeric text falls back to 1024, since atoll yields 0 when
// it finds no leading digits.
int64_t fileBytes() {
    const char* mb = std::getenv("HALVO_UPLOAD_BENCH_MB");
    const int64_t n = mb ? std::atoll(mb) : 1024;
    return (n > 0 ? n : 1024) << 20;
}

// The first call starts nginx and later calls hand out that same server. A failed start prints the
// error log and is not tried again.
halvo::test::UploadNginx& peer() {
    static halvo::test::UploadNginx* nginx = [] {
        auto* made = new halvo::test::UploadNginx;
        if (!made->start()) std::fprintf(stderr, "nginx did not start: %s\n", made->nginx().errorLog().c_str());
        return made;
    }();
    return *nginx;
}

// Makes the file on the first call and returns the same path afterwards. dir is static too, and
// stands first, because the lambda puts the file into it and later runs read it from there.
const std::string& source() {
    static halvo::test::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("up.bin");
        // Sparse: reading it costs no disk.
        halvo::test::runCommand({"truncate", "-s", std::to_string(fileBytes()), "--", p});
        return p;
    }();
    return path;
}

// The stored bodies go as soon as a run is over: each is as large as the file.
void dropStoredBodies() {
    // -type f spares the bodies folder itself, which roomForOneBody must still find for the next
    // benchmark.
    halvo::test::runCommand({"find", peer().nginx().file("bodies"), "-type", "f", "-delete"});
}

// Asks for more free space than the file plus 1 GiB, so over 2 GiB at the default size. If statvfs
// fails, that counts as no room and the benchmark is skipped.
bool roomForOneBody() {
    struct statvfs fs {};
    if (::statvfs(peer().nginx().file("bodies").c_str(), &fs) != 0) return false;
    // f_bavail counts blocks of f_frsize bytes that unprivileged users may still take. Both are
    // widened first because the product soon passes 32 bits: 1,000,000 blocks of 4096 bytes are
    // 4,096,000,000 bytes.
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) > fileBytes() + (int64_t{1} << 30);
}

// Seconds of one upload, or -1.
double ours(uint32_t chunkSize) {
    // Each upload gets an engine of its own, so no engine state carries over from a run with
    // another block size.
    kbusiness::transfer::TransferEngine engine;
    engine.registerTransfer(kKind, std::make_shared<kbusiness::transfer::HttpTransfer>(
                                       [] { return std::make_shared<kbusiness::transfer::HttpUploadProcess>(); }, 1));
    engine.start();
    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
    bool ok = false;
    kbusiness::transfer::TransferCallbacks callbacks;
    // Both flags change under the mutex that the waiter holds while testing them, so a finish that
    // comes before the wait begins is not lost. Only the first of the two errors decides ok.
    callbacks.finish = [&](uint32_t, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        ok = e1.code == 0;
        cond.notify_all();
    };
    auto request = std::make_shared<kbusiness::transfer::HttpUploadRequest>();
    request->host = peer().host();
    request->port = peer().port();
    request->path = "/store";
    // On the first run this call also makes the file, which is why it has to come before the clock
    // starts.
    request->filePath = source();
    request->chunkSize = chunkSize;
    request->headers["Connection"] = "keep-alive";
    // The time runs from here, just before submit, until the waiter wakes. Starting and stopping
    // the engine are outside it.
    const auto start = Clock::now();
    engine.submit(kKind, request, callbacks);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cond.wait_for(lock, std::chrono::minutes(20), [&] { return finished; })) return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    engine.stop();
    // ok is read without the lock, which relies on finish having made its last write once finished
    // was seen as true.
    return ok ? seconds : -1;
}

void BM_OursUpload(benchmark::State& state) {
    if (!halvo::test::haveProgram("nginx")) return state.SkipWithError("no nginx");
    if (!roomForOneBody()) return state.SkipWithError("too little free disk for the stored body");
    for (auto _ : state) {
        const double seconds = ours(static_cast<uint32_t>(state.range(0)));
        // Comes before the check, so a failed upload leaves no stored body either. The time has
        // already been taken, so the deletion is not in it.
        dropStoredBodies();
        if (seconds < 0) return state.SkipWithError("the upload failed");
        state.SetIterationTime(seconds);
        // Decimal megabytes, unlike the size setting: the default 1,073,741,824 bytes in 2 seconds
        // give about 536.9.
        state.counters["MB_per_s"] = fileBytes() / 1e6 / seconds;
    }
}

void BM_CurlUpload(benchmark::State& state) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("nginx")) {
        return state.SkipWithError("no curl or nginx");
    }
    if (!roomForOneBody()) return state.SkipWithError("too little free disk for the stored body");
    for (auto _ : state) {
        const auto start = Clock::now();
        // --data-binary @f reads the whole file into memory first and gives
        // up at this size ("out of memory"); -T streams it, as we do.
        const auto r = halvo::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                                                "-T", source(), "--", peer().url("/store")});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        dropStoredBodies();
        // curl exits with 0 even when the server answers with an error status, so the status is
        // checked as well. The answer's body goes to /dev/null, which leaves only the code from -w
        // in the output.
        if (r.exitCode != 0 || r.out != "201") return state.SkipWithError("curl failed");
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = fileBytes() / 1e6 / seconds;
    }
}

// With manual time only the value given to SetIterationTime counts; otherwise the engine's set-up
// and the deletion of bodies would be measured too. One iteration means one whole upload per
// repetition.
void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 3);
}

// The argument arrives as state.range(0) and also becomes part of the benchmark's name, which main
// uses to find the result. A changed block size therefore has to be changed there too.
BENCHMARK(BM_OursUpload)->Arg(65536)->Apply(once);
BENCHMARK(BM_OursUpload)->Arg(4096)->Apply(once);
BENCHMARK(BM_CurlUpload)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"one large upload in blocks of 65536: transfer engine vs curl -X POST -T", "BM_OursUpload/65536",
          "BM_CurlUpload"},
         {"the same in blocks of 4096", "BM_OursUpload/4096", "BM_CurlUpload"}},
        [](double ours, double anchor) {
            std::printf("upload at 65536: ours %.1f ms, curl %.1f ms (goal: ratio <= 1.2)\n", ours, anchor);
        });
}
