#pragma once

// The anchor of the platform-walk benchmarks: the requests our run sent,
// replayed from the simulator's log by one curl run five at a time over kept
// connections (curl --parallel --parallel-max 5 -K list), then every reply
// parsed by jq -c '.result'.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/curl_config.h"
#include "tests/support/child_process.h"

namespace halvo::bench {

// (path, body) of each POST, in the order our run sent them.
using ReplayedCalls = std::vector<std::pair<std::string, std::string>>;

// Appends (path, body) of the simulator's log lines from `from` on that
// `keep` takes (each line's JSON object), in the order they were logged.
inline void collectLoggedCalls(const std::vector<std::string>& lines, size_t from,
                               const std::function<bool(const nlohmann::json& entry)>& keep, ReplayedCalls& calls) {
    for (size_t i = from; i < lines.size(); ++i) {
        const nlohmann::json e = nlohmann::json::parse(lines[i], nullptr, false);
        if (e.is_object() && keep(e)) calls.emplace_back(e.value("path", ""), e.value("body", ""));
    }
}

// The same for the lines whose path is `path`.
inline void collectLoggedCalls(const std::vector<std::string>& lines, size_t from, const std::string& path,
                               ReplayedCalls& calls) {
    collectLoggedCalls(lines, from, [&](const nlohmann::json& e) { return e.value("path", "") == path; }, calls);
}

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

// Seconds of one curl run over the config (`parallel` transfers at a time;
// 1: in sequence over one kept connection) piped into jq `filter`, or -1
// with `error` set when a tool is missing, failed, or jq did not print
// `lines` lines.
inline double curlJqSeconds(const std::string& config, int parallel, const std::string& filter, size_t lines,
                            std::string* error) {
    if (!halvo::test::haveProgram("curl") || !halvo::test::haveProgram("jq")) {
        *error = "no curl or jq";
        return -1;
    }
    std::vector<std::string> curl = {"curl", "-K", config};
    if (parallel > 1) curl.insert(curl.begin() + 1, {"--parallel", "--parallel-max", std::to_string(parallel)});
    const auto start = std::chrono::steady_clock::now();
    const halvo::test::CommandResult fetched = halvo::test::runCommand(curl);
    const halvo::test::CommandResult parsed = halvo::test::runCommand({"jq", "-c", filter}, fetched.out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fetched.exitCode != 0 || parsed.exitCode != 0) {
        *error = "curl or jq failed";
        return -1;
    }
    size_t printed = 0;
    for (char c : parsed.out) printed += c == '\n';
    if (printed != lines) {
        *error = "not every reply came back";
        return -1;
    }
    return seconds;
}

// Seconds of one curl + jq run over the config, `parallelMax` at a time
// (1: in sequence), one `jqFilter` line per reply.
inline double curlParallelJqSeconds(const std::string& config, size_t replies, std::string* error,
                                    int parallelMax = 5, const char* jqFilter = ".result") {
    return curlJqSeconds(config, parallelMax, jqFilter, replies, error);
}

// The timed side of the anchor: writes the config to `config` and times
// each iteration's curl + jq run, or skips with the reason it failed. jq
// prints `replies` lines (0: one per call).
inline void runCurlReplay(benchmark::State& state, const std::string& config, const std::string& base,
                          const std::string& caPath, const std::string& cookie, const ReplayedCalls& calls,
                          int parallelMax = 5, const char* jqFilter = ".result", size_t replies = 0) {
    if (calls.empty()) return state.SkipWithError("no requests logged by our run");
    writeCurlReplayConfig(config, base, caPath, cookie, calls);
    for (auto _ : state) {
        std::string error;
        const double seconds =
            curlParallelJqSeconds(config, replies ? replies : calls.size(), &error, parallelMax, jqFilter);
        if (seconds < 0) return state.SkipWithError(error.c_str());
        state.SetIterationTime(seconds);
    }
}

}  // namespace halvo::bench
