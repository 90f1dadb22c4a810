// 10,000 cached events uploaded by the batch upload (200 signed POSTs of
// 50 over HTTPS to the simulated statistics service) against curl posting
// the same 200 bodies with the same headers over one kept-alive connection
// (curl -K with one section per request).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/curl_config.h"
#include "bench/support/ratio_main.h"
#include "bench/support/simulated_server.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/data_statistics_net_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

constexpr int kEvents = 10000;
constexpr const char* kHost = "127.0.0.1";
// This pair goes into the simulator's scenario and into the interface's initialize, so that the
// signer and the service work with the same credentials.
const char kKeyId[] = "1a2b3c4d5e6f708192a3b4c5d6e7f809";
const char kSecret[] = "909df405de80b8ce698ab6fd9152371d";

// The server is declared after the directory and so is destroyed before it, while the scenario
// file it was started with still exists.
struct Bench {
    halvo::test::TempDir dir;
    std::unique_ptr<halvo::bench::SimulatedServer> server;

    Bench() {
        const std::string scenario = dir.file("scenario.json");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server is started with its path.
        std::ofstream(scenario) << nlohmann::json(
                                       {{"statistics", {{"access_key_id", kKeyId}, {"signing_secret", kSecret}}}})
                                       .dump();
        server = std::make_unique<halvo::bench::SimulatedServer>("Halvo Statistics Bench Root", kHost, kHost,
                                                                 std::vector<std::string>{"--scenario", scenario});
        kutil::sql::SQLiteEncrypted::setKey(dir.file("lumds.db"), std::string(32, '\x33'));
    }
};

// Shared by both benchmarks, so they talk to the same server. Each of them calls bench() before
// uploader(); statics are destroyed in reverse order, so the interface goes before the server and
// the folder it uses.
Bench& bench() {
    static Bench b;
    return b;
}

// The last run's requests: (body, X-Authorization).
std::vector<std::pair<std::string, std::string>>& sentRequests() {
    // Refilled by each uploadOnce, so the curl benchmark replays the latest upload and main can
    // print how many requests it took.
    static std::vector<std::pair<std::string, std::string>> sent;
    return sent;
}

// One upload of kEvents freshly tracked events; false when not every
// batch was accepted in time. The requests it sent go to sentRequests().
bool uploadOnce(knet::statistics::DataStatisticsInterface& stats, benchmark::State* timed) {
    Bench& b = bench();
    auto service = stats.netService();
    for (int i = 0; i < kEvents; ++i) stats.trackEvent("App.Click", "HalvoClient/Main", nullptr);
    stats.flushCache();
    // The count runs on over the interface's lifetime, so the goal is relative: a second upload
    // that starts at 10,000 waits for 20,000.
    const int64_t target = service->uploadedRecords() + kEvents;
    // The server's log also keeps earlier runs. If 200 lines are there now, reading later starts
    // at index 200 and picks up this upload's requests only.
    const size_t linesBefore = b.server->logLines().size();
    if (timed) timed->ResumeTiming();
    service->triggerUpload();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (service->uploadedRecords() < target && std::chrono::steady_clock::now() < deadline) {
        // Short against an upload of many requests, so polling adds little to the measured time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (timed) timed->PauseTiming();
    auto& sent = sentRequests();
    sent.clear();
    const auto lines = b.server->logLines();
    for (size_t i = linesBefore; i < lines.size(); ++i) {
        // A missing body or X-Authorization becomes an empty string, but the line must be valid
        // JSON with a headers object: parse throws on bad input, and the const operator[] cannot
        // add a missing key.
        const nlohmann::json entry = nlohmann::json::parse(lines[i]);
        sent.emplace_back(entry.value("body", ""), entry["headers"].value("X-Authorization", ""));
    }
    // Reads the count again instead of asking why the loop ended, so a last batch accepted right
    // at the deadline still counts.
    return service->uploadedRecords() >= target;
}

knet::statistics::DataStatisticsInterface& uploader() {
    static knet::statistics::DataStatisticsInterface stats;
    // The static's initializer runs once, so later calls return the same initialized interface.
    // The endpoint is set before initialize, ahead of any upload.
    static bool ready = [] {
        stats.setEndpoint(kHost, bench().server->port());
        stats.initialize(knet::statistics::DataBasicInfo{}, "guid", bench().dir.path(), "", true, true, kKeyId,
                         kSecret);
        return true;
    }();
    (void)ready;
    return stats;
}

void BM_BatchUpload(benchmark::State& state) {
    if (!bench().server->ok()) return state.SkipWithError("simulated service did not start");
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        // uploadOnce stands on the left of the ||, so it still runs after an earlier iteration has
        // failed. It resumes the timer itself once the events are tracked and flushed.
        failed = !uploadOnce(uploader(), &state) || failed;
        state.ResumeTiming();
    }
    if (failed) state.SkipWithError("not every batch was accepted");
}

void BM_CurlKeepAlive(benchmark::State& state) {
    Bench& b = bench();
    if (!b.server->ok()) return state.SkipWithError("simulated service did not start");
    // When only this benchmark is selected there is nothing to replay yet, so one upload is made
    // first, before the timed loop starts.
    if (sentRequests().empty() && !uploadOnce(uploader(), nullptr)) return state.SkipWithError("our upload failed");
    const auto& sent = sentRequests();
    if (!halvo::test::haveProgram("curl")) return state.SkipWithError("no curl");
    const std::string config = b.dir.file("curl.conf");
    {
        // The enclosing block closes the stream, so the whole config is on disk before curl reads
        // it.
        std::ofstream out(config);
        const std::string url = "https://" + std::string(kHost) + ":" + std::to_string(b.server->port()) +
                                knet::statistics::DataStatisticsNetService::kPath;
        for (size_t i = 0; i < sent.size(); ++i) {
            // "next" makes curl start a new request with fresh options, which is why each section
            // repeats the root certificate, the HTTP version and the headers. 200 requests need
            // 199 of them.
            if (i > 0) out << "next\n";
            // Reply bodies are discarded and each status code is written on its own line, so the
            // output holds one line per request for curlOkCount.
            out << "url = " << halvo::bench::curlQuoted(url) << "\ncacert = " << halvo::bench::curlQuoted(b.server->caPath())
                << "\nhttp1.1\nsilent\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
                << "data-binary = " << halvo::bench::curlQuoted(sent[i].first) << "\n"
                << "header = " << halvo::bench::curlQuoted("X-Authorization: " + sent[i].second) << "\n"
                << "header = " << halvo::bench::curlQuoted("Content-Type: application/json; charset=UTF-8") << "\n"
                << "header = " << halvo::bench::curlQuoted("Connection: keep-alive") << "\n";
        }
    }
    for (auto _ : state) {
        const halvo::test::CommandResult r = halvo::test::runCommand({"curl", "-K", config});
        // curl exits with 0 even on an HTTP error status unless told otherwise, so the 200 replies
        // are counted as well.
        if (r.exitCode != 0 || halvo::bench::curlOkCount(r.out) != sent.size()) {
            return state.SkipWithError("curl failed or a reply was not 200");
        }
    }
}

// One whole upload per run, the fastest of three: each run adds its 200
// requests to the simulator's log, which every run reads back, so letting the
// library pick an iteration count made the runs ever longer.
BENCHMARK(BM_BatchUpload)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_CurlKeepAlive)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv, {{"batch upload / curl -K keep-alive", "BM_BatchUpload", "BM_CurlKeepAlive"}},
        [](double ours, double anchor) {
            // The request count is read when the callback runs, so it reflects the last upload and
            // not an assumed batch size.
            std::printf("%d events in %zu POSTs: batch upload %.1f ms, curl %.1f ms\n", kEvents, sentRequests().size(),
                        ours, anchor);
        });
}
