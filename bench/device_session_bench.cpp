// 64 live previews at 4 Mbit/s, each a plain HTTP stream from the camera
// simulator on 127.0.0.1 through the pipe manager's local road
// into a session's data buffer, which a reader thread empties as a player
// would; against 64 `curl -s -o /dev/null` of the same streams at once.
// The figure is CPU time (user + system) for the whole stream: every thread
// of this process for ours, the waited-for curl processes for the anchor.
// The ratio is ours/anchor: below 1 means ours costs less.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "bench/support/scratch_file.h"
#include "media/transport/net_device_client.h"
#include "tests/media/transport/session_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

constexpr int kStreams = 64;
constexpr int kBytesPerSecond = 500000;  // 4 Mbit/s

// The camera simulator's media road streams the file to every stream
// request, paced at 4 Mbit/s, and closes when it is sent.
struct Peer {
    halvo::test::ScenarioCamera camera;
    std::string path;
    int64_t bytes = 0;
    bool ok = false;
    Peer() {
        if (!halvo::test::haveProgram("ffmpeg")) return;
        path = camera.dir.file("preview.ts");
        // Six seconds of 4 Mbit/s video in a transport stream.
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=640x360:rate=25", "-t", "6", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "1M", "-f", "mpegts",
                                       path}))
            return;
        bytes = halvo::bench::fileSize(path);
        ok = bytes > 0 &&
             camera.start({{"kind", "http"}, {"file", path}, {"close", "now"}, {"rate", kBytesPerSecond}});
    }
    int port() { return camera.sim.port("media"); }
    std::string url() { return "http://127.0.0.1:" + std::to_string(port()) + "/stream"; }
};

Peer& peer() {
    static Peer p;
    return p;
}

struct Sink : NetDeviceClient::Callback {
    void onStreamType(int32_t) override {}
    void onFirstData() override {}
    void onSessionResult(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++results;
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    int results = 0;
};

SessionParam previewOf(int port, int i) {
    return halvo::test::localSession(port, 1, "BENCH-" + std::to_string(i), "1.0");
}

void BM_SessionPreviews(benchmark::State& state) {
    if (!peer().ok) return state.SkipWithError("no ffmpeg or camera simulator");
    for (auto _ : state) {
        halvo::test::SessionRig rig;
        if (!rig.started) return state.SkipWithError("pipe manager did not start");
        Sink sink;
        std::vector<std::shared_ptr<knet::p2p::LockedBuffer>> buffers;
        std::vector<std::unique_ptr<NetDeviceClient>> clients;
        const double before = halvo::bench::cpuSeconds(RUSAGE_SELF);
        for (int i = 0; i < kStreams; ++i) {
            buffers.push_back(knet::p2p::LockedBuffer::create(1 << 20));
            clients.push_back(std::make_unique<NetDeviceClient>(&sink, previewOf(peer().port(), i), 1));
            clients.back()->setService(&rig.driver.service);
            clients.back()->setDataBuffer(buffers.back());
            clients.back()->startSession();
        }
        // The reader takes what has arrived every 10 ms, as a player's
        // source reads its buffer.
        std::vector<int64_t> got(kStreams, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            bool all = true;
            for (int i = 0; i < kStreams; ++i) {
                got[i] += buffers[i]->locked([](kutil::container::SystemBuffer& b) {
                    const int32_t n = b.readableSize();
                    b.consume(n);
                    return n;
                });
                all = all && got[i] >= peer().bytes;
            }
            if (all || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double spent = halvo::bench::cpuSeconds(RUSAGE_SELF) - before;
        for (int i = 0; i < kStreams; ++i) {
            if (got[i] < peer().bytes) return state.SkipWithError("a stream fell short");
        }
        for (auto& c : clients) c->stopSession();
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            sink.cond.wait_for(lock, std::chrono::seconds(30), [&] { return sink.results >= kStreams; });
        }
        clients.clear();
        state.SetIterationTime(spent);
    }
}

void BM_CurlPreviews(benchmark::State& state) {
    if (!peer().ok || !halvo::test::haveProgram("curl")) return state.SkipWithError("no curl, ffmpeg or camera simulator");
    const std::string url = peer().url();
    for (auto _ : state) {
        const double before = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
        std::vector<pid_t> pids;
        for (int i = 0; i < kStreams; ++i) {
            const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
            pid_t pid = -1;
            if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
                pids.push_back(pid);
        }
        bool ok = pids.size() == kStreams;
        for (pid_t pid : pids) {
            int status = 0;
            ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        if (!ok) return state.SkipWithError("a curl run failed");
        state.SetIterationTime(halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - before);
    }
}

BENCHMARK(BM_SessionPreviews)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_CurlPreviews)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of CPU times: ours/anchor, goal <= 1.0.
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"64 previews of 4 Mbit/s, CPU", "BM_SessionPreviews", "BM_CurlPreviews"}});
}
