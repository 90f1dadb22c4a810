// Reading recorders' channel table replies as the channel table query does
// (parseNormalisedReply: the reply check, the rewrite of the numbered row
// names, the parse and the record readers), 1,000 replies of 256 rows
// (about 150 KB each), against jq -c '.chm' over the same replies in one
// file: what a user would run to pull the table out of them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/channel_table_reply.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/raw_channel_info.h"

namespace {

namespace device = kbusiness::device;

constexpr int kReplies = 1000;
constexpr int kRows = 256;

std::vector<device::DeviceResponse> gReplies;
std::string gFile;
size_t gBytes = 0;

void BM_ReadChannelTables(benchmark::State& state) {
    const std::vector<std::string> tables{"chn_info_"};
    const std::vector<std::string> sections;
    const device::ChannelContext context;
    for (auto _ : state) {
        for (const device::DeviceResponse& response : gReplies) {
            device::ChmChannelInfoReply reply;
            const int code = device::parseNormalisedReply(reply, response, context, tables, sections);
            if (code != 0 || reply.chm.chnInfo.size() != size_t(kRows)) {
                state.SkipWithError("a reply was not read");
                return;
            }
            benchmark::DoNotOptimize(reply);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

void BM_JqChm(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"jq", "-c", ".chm", gFile})) {
            state.SkipWithError("jq failed (is it installed?)");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBytes));
}

// Each side reads all 1,000 replies once per iteration; jq runs as a
// child, so both are timed by the clock on the wall.
#define TABLE_BENCH(fn)                 \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseRealTime()                 \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 3); })
TABLE_BENCH(BM_ReadChannelTables);
TABLE_BENCH(BM_JqChm);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    gFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvo-channel-table-bench-" + std::to_string(getpid());
    {
        std::ofstream out(gFile, std::ios::binary);
        for (int i = 0; i < kReplies; ++i) {
            device::DeviceResponse response;
            response.body = halvo::bench::makeChannelTableReply(kRows, 20261219u + uint32_t(i));
            out << response.body << '\n';
            gBytes += response.body.size();
            gReplies.push_back(std::move(response));
        }
        if (!out) {
            unlink(gFile.c_str());
            std::printf("could not write %s\nratio ours/anchor: n/a\n", gFile.c_str());
            return 1;
        }
    }
    const int rc = halvo::bench::runRatioMain(
        argc, argv, {{"reading 1,000 channel table replies", "BM_ReadChannelTables", "BM_JqChm"}},
        [](double ours, double anchor) {
            std::printf("%d replies of %d rows, %.1f KB each; throughput %.1f times jq's\n", kReplies, kRows,
                        double(gBytes) / kReplies / 1024.0, anchor / ours);
        });
    unlink(gFile.c_str());
    return rc;
}
