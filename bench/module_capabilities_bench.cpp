// Reading a recorder's full module capabilities reply (all 173 keys) and
// converting it into DeviceModuleSpec: the reply check, the parse, the
// record reader and the conversion, against nlohmann::json::parse of the
// same text alone (what any reader of the reply pays at least).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <type_traits>

#include "bench/support/bench_ratio.h"
#include "bench/support/json_parse_anchor.h"
#include "bench/support/ratio_main.h"
#include "business/device/basic_info_dev_comm.h"
#include "business/device/channel_context.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/module_capabilities_reply.h"

namespace {

using namespace kbusiness::device;

// Every key, as a recorder sends it: flags and numbers as texts (a few as
// JSON numbers and booleans), lists of three to six names.
std::string makeReply() {
    static const char* const names[] = {"local", "p2p", "relay", "h264", "h265", "chn_info", "none", "add", "del",
                                        "third_stream", "jpeg_stream", "motion", "tamper", "preview", "playback"};
    std::mt19937 rng(20261219u);
    json::Json spec = json::Json::object();
    json::applyFields(
        [&](const auto&... f) {
            (
                [&] {
                    using M = std::decay_t<decltype(RawModuleSpec().*f.member)>;
                    const std::string key(f.name);
                    if constexpr (std::is_same_v<M, std::vector<std::string>>) {
                        json::Json list = json::Json::array();
                        for (int i = 3 + int(rng() % 4); i > 0; --i) list.push_back(names[rng() % std::size(names)]);
                        spec[key] = list;
                    } else {
                        switch (rng() % 8) {
                            case 0: spec[key] = 1; break;
                            case 1: spec[key] = true; break;
                            case 2: spec[key] = std::to_string(rng() % 64); break;
                            case 3: spec[key] = "2.1." + std::to_string(rng() % 10); break;
                            default: spec[key] = rng() % 2 ? "1" : "0"; break;
                        }
                    }
                }(),
                ...);
        },
        RawModuleSpec::fields);
    spec["max_channels"] = "32";
    spec["software_compatibility"] = R"({"android": 3, "ios": 4, "windows": 5})";
    json::Json reply = json::Json::object();
    reply["error_code"] = 0;
    reply["function"]["module_spec"] = spec;
    return reply.dump();
}

const std::string& replyText() {
    static const std::string text = makeReply();
    return text;
}

void BM_ReadAndConvertModuleSpec(benchmark::State& state) {
    DeviceResponse reply;
    reply.body = replyText();
    const ChannelContext context;
    const BasicInfoDevComm comm;
    for (auto _ : state) {
        ModuleSpecReply record;
        const int code = parseNormalisedReply(record, reply, context, {}, {});
        auto spec = std::make_shared<DeviceModuleSpec>();
        comm.applyModuleSpec(record.function, spec);
        if (code != 0 || spec->maxChannelNum != 32 || spec->appBestAfterVersion != 3) {
            state.SkipWithError("the reply was not read");
            break;
        }
        benchmark::DoNotOptimize(spec);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(replyText().size()));
}

void BM_NlohmannParseOnly(benchmark::State& state) {
    halvo::bench::parseWithJsonLibrary<json::Json>(state, replyText());
}

// Repeated and interleaved, and compared by their fastest repetition.
BENCHMARK(BM_ReadAndConvertModuleSpec)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv, {{"reading and converting a module capabilities reply", "BM_ReadAndConvertModuleSpec", "BM_NlohmannParseOnly"}},
        [](double, double) { std::printf("module capabilities reply of %zu bytes, 173 keys\n", replyText().size()); });
}
