#pragma once

// The anchor of the platform-walk benchmarks: the requests our run sent,
// replayed from the simulator's log by one curl run five at a time over kept
// connections (curl --parallel --parallel-max 5 -K list), then every reply
// parsed by jq -c '.result'.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/curl_config.h"
#include "tests/support/child_process.h"

namespace halvo::bench {

// (path, body) of each POST, in the order our run sent them.
using ReplayedCalls = std::vector<std::pair<std::string, std::string>>;

// Writes the curl config of `calls` against `base` (https://host:port) with
// the simulator's CA and login cookie to `path`.
inline void writeCurlReplayConfig(const std::string& path, const std::string& base, const std::string& caPath,
                                  const std::string& cookie, const ReplayedCalls& calls) {
    std::ofstream out(path);
    bool firstCall = true;
    for (const auto& [target, body] : calls) {
        if (!firstCall) out << "next\n";
        firstCall = false;
        out << "url = " << curlQuoted(base + target) << "\ncacert = " << curlQuoted(caPath) << "\nhttp1.1\nsilent\n"
            << "data-binary = " << curlQuoted(body) << "\n"
            << "header = " << curlQuoted("Content-Type: application/json; charset=UTF-8") << "\n"
            << "header = " << curlQuoted("Connection: keep-alive") << "\n"
            << "header = " << curlQuoted("Cookie: " + cookie) << "\n"
            << "header = " << curlQuoted("User-Agent: Quorvex APP") << "\n";
    }
}

// Seconds of one curl + jq run over the config, or -1 with `error` set when
// a tool is missing, failed, or not every one of `replies` came back.
// `parallelMax` 1 fetches in sequence; `jqFilter` is what jq extracts.
inline double curlParallelJqSeconds(const std::string& config, size_t replies, std::string* error,
                                    int parallelMax = 5, const char* jqFilter = ".result") {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("jq")) {
        *error = "no curl or jq";
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> curl = {"curl", "-K", config};
    if (parallelMax > 1) curl.insert(curl.begin() + 1, {"--parallel", "--parallel-max", std::to_string(parallelMax)});
    const halvo::test::CommandResult fetched = halvo::test::runCommand(curl);
    const halvo::test::CommandResult parsed = halvo::test::runCommand({"jq", "-c", jqFilter}, fetched.out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fetched.exitCode != 0 || parsed.exitCode != 0) {
        *error = "curl or jq failed";
        return -1;
    }
    size_t lines = 0;
    for (char c : parsed.out) lines += c == '\n';
    if (lines != replies) {
        *error = "not every reply came back";
        return -1;
    }
    return seconds;
}

// The timed side of the anchor: writes the config to `config` and times
// each iteration's curl + jq run, or skips with the reason it failed.
inline void runCurlReplay(benchmark::State& state, const std::string& config, const std::string& base,
                          const std::string& caPath, const std::string& cookie, const ReplayedCalls& calls,
                          int parallelMax = 5, const char* jqFilter = ".result") {
    if (calls.empty()) return state.SkipWithError("no requests logged by our run");
    writeCurlReplayConfig(config, base, caPath, cookie, calls);
    for (auto _ : state) {
        std::string error;
        const double seconds = curlParallelJqSeconds(config, calls.size(), &error, parallelMax, jqFilter);
        if (seconds < 0) return state.SkipWithError(error.c_str());
        state.SetIterationTime(seconds);
    }
}

}  // namespace halvo::bench
