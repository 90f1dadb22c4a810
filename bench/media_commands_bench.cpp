// The JSON command path of a device connection against jq over the same
// replies:
//  - ours: 10^6 command/reply pairs through one NetDeviceCmdHandler: each a
//    numbered "preview" of two channels built and handed to the delegate,
//    then its reply parsed, matched to the pending command and its session
//    id read;
//  - anchor: `jq -c .` reading the same 10^6 reply texts from a file and
//    writing each back compactly (to /dev/null).
// The ratio is ours/anchor of the time per pair (goal <= 0.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "media/transport/net_device_cmd_handler.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kmedia::transport::CmdRequest;
using kmedia::transport::NetDeviceCmdHandler;

constexpr int kPairs = 1000000;

// The device's replies to commands 0, 1, 2, ...: one per line.
struct Replies {
    Replies() {
        texts.reserve(kPairs);
        std::ofstream file(dir.file("replies.jsonl"));
        for (int i = 0; i < kPairs; ++i) {
            texts.push_back(R"({"type":"response","seq":)" + std::to_string(i) +
                            R"(,"params":{"error_code":0,"session_id":")" + std::to_string(i % 977 + 1) +
                            R"(","stream":"video/mp2t"}})");
            file << texts.back() << '\n';
        }
    }
    halvo::test::TempDir dir;
    std::vector<std::string> texts;
};

const Replies& replies() {
    static const Replies r;
    return r;
}

// The session layer's side: takes every text, reads every start reply.
struct Session : NetDeviceCmdHandler::Delegate {
    NetDeviceCmdHandler* handler = nullptr;
    int64_t bytes = 0;
    int64_t sessions = 0;

    NetDeviceCmdHandler::Result sendRequest(const CmdRequest&, const std::string& text) override {
        bytes += static_cast<int64_t>(text.size());
        return NetDeviceCmdHandler::Result::ofValue(0);
    }
    int onMessage(const CmdRequest&, int, const NetDeviceCmdHandler::Json& params) override {
        int code = 0;
        int sessionId = -1;
        if (handler->parseSessionId(params, code, sessionId) == 0) sessions += sessionId;
        return 0;
    }
};

void BM_MediaCommandPairs(benchmark::State& state) {
    const Replies& r = replies();
    for (auto _ : state) {
        Session session;
        NetDeviceCmdHandler handler(&session);
        session.handler = &handler;
        kmedia::transport::SessionParam param;
        param.sessionType = 1;
        param.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        param.detectArgs->channels = {1, 2};
        param.detectArgs->resolution = 0;
        const auto start = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            handler.sendStart(0, param);
            handler.parseMessage(0, r.texts[static_cast<size_t>(i)]);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (handler.pendingCount() != 0 || session.sessions == 0) return state.SkipWithError("replies did not match");
        benchmark::DoNotOptimize(session.bytes);
        state.SetIterationTime(seconds / kPairs);
    }
}

void BM_JqCompact(benchmark::State& state) {
    if (!halvo::test::haveProgram("jq")) return state.SkipWithError("jq is missing");
    const std::string path = replies().dir.file("replies.jsonl");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!halvo::bench::runQuietly({"jq", "-c", ".", path})) return state.SkipWithError("jq failed");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds / kPairs);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);
    halvo::bench::repeatForFastest(b, 3);
}

BENCHMARK(BM_MediaCommandPairs)->Apply(once);
BENCHMARK(BM_JqCompact)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"time per command/reply pair (build, parse, match, read) vs jq -c . per reply", "BM_MediaCommandPairs",
          "BM_JqCompact"}},
        [](double ours, double jq) { std::printf("ns per pair: ours %.0f, jq %.0f (goal ratio <= 0.3)\n", ours, jq); });
}
