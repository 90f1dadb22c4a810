#pragma once

// What the benchmarks of a walk over the simulated business platform share:
// its scenario file, our side timed by the pass itself, the requests of our
// first pass kept from the simulator's log, and their replay by curl + jq
// (curl_replay.h) against the same server.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/curl_replay.h"
#include "bench/support/large_enterprise.h"
#include "bench/support/platform_gateway.h"
#include "bench/support/simulated_server.h"
#include "business/halvo/platform_request.h"
#include "tests/support/temp_dir.h"

namespace halvo::bench {

// Writes the simulator's scenario {"business": business} to scenario.json
// in `dir`; its path.
inline std::string writeBusinessScenario(halvo::test::TempDir& dir, const nlohmann::json& business) {
    const std::string path = dir.file("scenario.json");
    std::ofstream(path) << nlohmann::json{{"business", business}}.dump();
    return path;
}

// The large enterprise of `seed` (largeEnterpriseLists) as the device lists
// of a scenario in `dir`: its path, with the lists in `lists`; "" when the
// script failed.
inline std::string writeLargeEnterpriseScenario(halvo::test::TempDir& dir, int seed, nlohmann::json& lists) {
    lists = largeEnterpriseLists(seed);
    if (!lists.is_object()) return {};
    return writeBusinessScenario(dir, {{"device_lists", lists}});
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

// https://127.0.0.1:<port> of the server's HTTPS side.
inline std::string replayBase(const SimulatedServer& server) {
    return "https://127.0.0.1:" + std::to_string(server.port());
}

// The simulated platform of one walk benchmark, for the whole run: its
// server (a SimulatedServer serving `scenarioPath` to the session `cookie`,
// `args` after those on its command line), and the requests of our first
// whole pass, which the anchor replays. Used from the benchmark's thread
// only.
class PlatformWalk {
public:
    PlatformWalk(const std::string& caName, const std::string& pattern, const std::string& hostName,
                 const std::string& scenarioPath, const std::string& cookie, const std::vector<std::string>& args = {})
        : pattern_(pattern),
          cookie_(cookie),
          server_(caName, pattern, hostName, serverArgs(scenarioPath, cookie, args)) {}

    SimulatedServer& server() { return server_; }
    // (path, body) of the first pass's requests, in the order they were sent.
    ReplayedCalls& calls() { return calls_; }

    // The gateway of one pass of ours: its platform service talks to the
    // server as a signed-in client's would (see platformGateway); null when
    // the server or the gateway did not start.
    std::shared_ptr<knet::gateway::ServiceGateway> gateway() {
        if (!server_.ok()) return nullptr;
        return platformGateway(server_, kbusiness::HalvoBusiness::kPlatformService, pattern_, cookie_);
    }

    // After a whole pass: keeps the requests the server logged from `from`
    // on that `keep` takes, unless an earlier pass's are kept already.
    void keepFirstPass(size_t from, const std::function<bool(const nlohmann::json& entry)>& keep) {
        if (calls_.empty()) collectLoggedCalls(server_.logLines(), from, keep, calls_);
    }
    // The same for the requests whose path is `path`.
    void keepFirstPass(size_t from, const std::string& path) {
        if (calls_.empty()) collectLoggedCalls(server_.logLines(), from, path, calls_);
    }

    // Writes the replay of `calls` against this server to the curl config
    // `configName` in the server's folder; its path.
    std::string writeReplayConfig(const std::string& configName, const ReplayedCalls& calls) {
        const std::string config = server_.file(configName);
        writeCurlReplayConfig(config, replayBase(server_), server_.caPath(), cookie_, calls);
        return config;
    }

    // The anchor side: runCurlReplay of the kept requests with the config
    // `configName` in the server's folder. The repetitions run interleaved:
    // when this side comes first, `firstPass` (an untimed pass of ours) runs
    // to log the requests to replay.
    void replay(benchmark::State& state, const std::string& configName, const std::function<double()>& firstPass,
                int parallelMax = 5, const char* jqFilter = ".result", size_t replies = 0) {
        if (calls_.empty()) firstPass();
        runCurlReplay(state, server_.file(configName), replayBase(server_), server_.caPath(), cookie_, calls_,
                      parallelMax, jqFilter, replies);
    }

private:
    static std::vector<std::string> serverArgs(const std::string& scenarioPath, const std::string& cookie,
                                               const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--scenario", scenarioPath, "--cookie", cookie};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::string pattern_;
    std::string cookie_;
    SimulatedServer server_;
    ReplayedCalls calls_;
};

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
