#pragma once

// What the benchmarks of a walk over the simulated business platform share:
// its scenario file, our side timed by the pass itself, the requests of our
// first pass kept from the simulator's log, and their replay by curl + jq
// (curl_replay.h) against the same server.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_replay.h"
#include "bench/support/simulated_server.h"
#include "tests/support/temp_dir.h"

namespace halvo::bench {

// Writes the simulator's scenario {"business": business} to scenario.json
// in `dir`; its path.
inline std::string writeBusinessScenario(halvo::test::TempDir& dir, const nlohmann::json& business) {
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << nlohmann::json{{"business", business}}.dump();
    return path;
}

// Our side: each iteration is one `pass`, timed by the seconds it answers;
// a negative answer skips the benchmark with `failure`.
inline void runTimedPasses(benchmark::State& state, const std::function<double()>& pass, const char* failure) {
    for (auto _ : state) {
        const double seconds = pass();
        if (seconds < 0) return state.SkipWithError(failure);
        state.SetIterationTime(seconds);
    }
}

// Keeps the requests of our first whole pass for the replay: the lines the
// server logged from `from` on that `keep` takes, unless `calls` holds some
// already.
inline void keepFirstPassCalls(const SimulatedServer& server, size_t from,
                               const std::function<bool(const nlohmann::json& entry)>& keep, ReplayedCalls& calls) {
    if (calls.empty()) collectLoggedCalls(server.logLines(), from, keep, calls);
}

// The same for the lines whose path is `path`.
inline void keepFirstPassCalls(const SimulatedServer& server, size_t from, const std::string& path,
                               ReplayedCalls& calls) {
    if (calls.empty()) collectLoggedCalls(server.logLines(), from, path, calls);
}

// https://127.0.0.1:<port> of the server's HTTPS side.
inline std::string replayBase(const SimulatedServer& server) {
    return "https://127.0.0.1:" + std::to_string(server.port());
}

// Writes the replay of `calls` to the curl config `configName` in the
// server's folder, against the server with its CA and `cookie`.
inline std::string writeServerReplayConfig(SimulatedServer& server, const std::string& configName,
                                           const std::string& cookie, const ReplayedCalls& calls) {
    const std::string config = server.file(configName);
    writeCurlReplayConfig(config, replayBase(server), server.caPath(), cookie, calls);
    return config;
}

// The anchor side against the server: runCurlReplay with the config
// `configName` in the server's folder.
inline void runServerReplay(benchmark::State& state, SimulatedServer& server, const std::string& configName,
                            const std::string& cookie, const ReplayedCalls& calls, int parallelMax = 5,
                            const char* jqFilter = ".result", size_t replies = 0) {
    runCurlReplay(state, server.file(configName), replayBase(server), server.caPath(), cookie, calls, parallelMax,
                  jqFilter, replies);
}

// The line a walk's benchmark prints beside its ratio: how many `what`
// (requests, pages) were replayed and both sides' fastest milliseconds.
inline void printReplayTimes(const char* what, size_t count, double ours, double anchor) {
    std::printf("%s %zu: ours %.0f ms, curl+jq %.0f ms (goal: ratio <= 1.0)\n", what, count, ours, anchor);
}

}  // namespace halvo::bench

// A benchmark of one whole pass per run that times itself
// (state.SetIterationTime), in milliseconds; the fastest of three runs counts.
#define HALVO_ONE_TIMED_PASS_BENCH(fn)  \
    BENCHMARK(fn)                       \
        ->UseManualTime()               \
        ->Iterations(1)                 \
        ->Unit(benchmark::kMillisecond) \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 3); })
