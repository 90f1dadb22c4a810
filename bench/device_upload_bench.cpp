// A 50 MB upload to the camera simulator on 127.0.0.1: ours through an
// upload session over multipart (the file's bytes pushed into the session's
// send buffer as an output's multiplexer would, then a graceful stop that
// sends the rest, the finish and the end tag), against
// `curl --data-binary @file` posting the same bytes to the same road.
// The figure is the wall time until the camera has every byte; the ratio
// is ours/anchor: at most 1.25 means at least 0.8 of curl's throughput.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

constexpr int32_t kBytes = 50 * 1000 * 1000;

struct Peer {
    halvo::test::ScenarioCamera camera;
    std::string path;
    std::string bytes;
    bool ok = false;
    Peer() {
        // Fixed-seed bytes: nothing in them looks like a boundary.
        bytes.resize(kBytes);
        uint32_t x = 12345;
        for (auto& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>('a' + ((x >> 16) % 26));
        }
        path = camera.dir.file("upload.bin");
        std::ofstream(path, std::ios::binary).write(bytes.data(), kBytes);
        const json reply = {
            {"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body",
               json{{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}.dump()}}}};
        ok = camera.start({{"kind", "multipart"}, {"boundary", "camb0und"}, {"sink", true}, {"units", {reply}}});
    }
    int port() { return camera.sim.port("media"); }
};

Peer& peer() {
    static Peer p;
    return p;
}

// What the camera counted of the last upload it took.
int64_t lastSunk() {
    int64_t bytes = -1;
    for (const std::string& line : peer().camera.sim.logLines()) {
        const json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("kind", "") == "client-sink") bytes = j.value("bytes", int64_t{-1});
    }
    return bytes;
}

struct Ended : NetDeviceClient::Callback {
    void onStreamType(int32_t) override {}
    void onFirstData() override {}
    void onSessionResult(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        result = code;
        done = true;
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    int32_t result = 0;
};

SessionParam uploadTo(int port) {
    SessionParam p;
    p.sessionType = 7;
    p.uploadTarget = 2;
    p.uploadId = 5;
    p.contentType = "audio/mp2t";
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "BENCH-U";
    p.detectArgs->channels = {0};
    p.detectArgs->streamBoundary = "client";
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "BENCH-U";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = "1.0";
    p.devParam->streamVersion = "1.0";
    return p;
}

void BM_SessionUpload(benchmark::State& state) {
    if (!peer().ok) return state.SkipWithError("no camera simulator");
    halvo::test::SessionRig rig;
    if (!rig.started) return state.SkipWithError("pipe manager did not start");
    for (auto _ : state) {
        Ended ended;
        auto send = knet::p2p::LockedBuffer::create(4 << 20);
        NetDeviceClient client(&ended, uploadTo(peer().port()), 1);
        client.setService(&rig.driver.service);
        client.setDataBuffer(send);
        const auto begun = std::chrono::steady_clock::now();
        client.startSession();
        int32_t at = 0;
        while (at < kBytes) {
            const int32_t n = send->locked([&](kutil::container::SystemBuffer& b) {
                const int32_t room = std::min(b.writableSize(), kBytes - at);
                if (room > 0) b.write(peer().bytes.data() + at, room);
                return room;
            });
            at += n;
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        client.stopSession(false);
        std::unique_lock<std::mutex> lock(ended.mutex);
        ended.cond.wait_for(lock, std::chrono::seconds(120), [&] { return ended.done; });
        if (!ended.done || ended.result != 0) return state.SkipWithError("the upload did not end well");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        lock.unlock();
        // The parts' own headers come on top of the file's bytes.
        if (!halvo::test::waitUntil([] { return lastSunk() >= kBytes; }, 10000))
            return state.SkipWithError("the camera did not get every byte");
    }
}

void BM_CurlUpload(benchmark::State& state) {
    if (!peer().ok || !halvo::test::haveProgram("curl")) return state.SkipWithError("no curl or camera simulator");
    const std::string url = "http://127.0.0.1:" + std::to_string(peer().port()) + "/upload";
    const std::string data = "@" + peer().path;
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        // No "Expect: 100-continue": curl would wait a second for an answer
        // the road never gives.
        const char* argv[] = {"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "--data-binary", data.c_str(),
                              url.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            return state.SkipWithError("curl did not start");
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("curl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        if (!halvo::test::waitUntil([] { return lastSunk() == kBytes; }, 10000))
            return state.SkipWithError("the camera did not get every byte");
    }
}

BENCHMARK(BM_SessionUpload)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_CurlUpload)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of wall times: ours/anchor, goal <= 1.25 (0.8 of curl's throughput).
    return halvo::bench::runRatioMain(argc, argv, {{"50 MB upload, wall time", "BM_SessionUpload", "BM_CurlUpload"}});
}
