// Reading a 64-channel recorder's channel table reply into records: the
// reply check, the member-name rewrite of the numbered rows, the parse and
// the record readers, against nlohmann::json::parse of the same text alone
// (what any reader of the reply pays at least).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "business/device/json/normalised_reply.h"
#include "business/device/raw_channel_info.h"
#include "bench/support/channel_table_reply.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/json_parse_anchor.h"
#include "bench/support/ratio_main.h"

namespace {

namespace json = kbusiness::device::json;

const std::string& replyText() {
    static const std::string text = halvo::bench::makeChannelTableReply(64, 20261219u);
    return text;
}

void BM_ReadReplyIntoRecords(benchmark::State& state) {
    const std::string& text = replyText();
    json::MemberRenamer renamer;
    renamer.addTable("chn_info_");
    for (auto _ : state) {
        kbusiness::device::ChmChannelInfoReply reply;
        const int code = json::parseNormalisedBody(reply, 0, std::string_view(text), renamer);
        if (code != 0 || reply.chm.chnInfo.size() != 64 || reply.chm.chnInfo[63].id != "64") {
            state.SkipWithError("the reply was not read");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_NlohmannParseOnly(benchmark::State& state) {
    halvo::bench::parseWithJsonLibrary<json::Json>(state, replyText());
}

// Repeated and interleaved, and compared by their fastest repetition.
BENCHMARK(BM_ReadReplyIntoRecords)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv, {{"reading a recorder channel table reply into records", "BM_ReadReplyIntoRecords", "BM_NlohmannParseOnly"}},
        [](double, double) { std::printf("reply of %zu bytes, 64 rows of 31 members\n", replyText().size()); });
}
