// Reading recorders' channel table replies as the channel table query does
// (parseNormalisedReply: the reply check, the rewrite of the numbered row
// names, the parse and the record readers), 1,000 replies of 256 rows
// (about 150 KB each), against jq -c '.chm' over the same replies in one
// file: what a user would run to pull the table out of them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/channel_table_reply.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "bench/support/reply_lines_file.h"
#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/raw_channel_info.h"

namespace {

namespace device = kbusiness::device;

constexpr int kReplies = 1000;
constexpr int kRows = 256;

halvo::bench::ReplyLines gLines;

void BM_ReadChannelTables(benchmark::State& state) {
    const std::vector<std::string> tables{"chn_info_"};
    const std::vector<std::string> sections;
    const device::ChannelContext context;
    for (auto _ : state) {
        for (const device::DeviceResponse& response : gLines.replies) {
            device::ChmChannelInfoReply reply;
            const int code = device::parseNormalisedReply(reply, response, context, tables, sections);
            if (code != 0 || reply.chm.chnInfo.size() != size_t(kRows)) {
                state.SkipWithError("a reply was not read");
                return;
            }
            benchmark::DoNotOptimize(reply);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLines.bytes));
}

void BM_JqChm(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"jq", "-c", ".chm", gLines.file})) {
            state.SkipWithError("jq failed (is it installed?)");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLines.bytes));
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
    if (!gLines.write("channel-table-bench", kReplies,
                      [](int i) { return halvo::bench::makeChannelTableReply(kRows, 20261219u + uint32_t(i)); }))
        return 1;
    return halvo::bench::runRatioMain(
        argc, argv, {{"reading 1,000 channel table replies", "BM_ReadChannelTables", "BM_JqChm"}},
        [](double ours, double anchor) {
            std::printf("%d replies of %d rows, %.1f KB each; throughput %.1f times jq's\n", kReplies, kRows,
                        double(gLines.bytes) / kReplies / 1024.0, anchor / ours);
        });
}
