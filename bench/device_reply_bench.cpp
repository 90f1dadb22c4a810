// Reading a 64-channel recorder's channel table reply into records: the
// reply check, the member-name rewrite of the numbered rows, the parse and
// the record readers, against nlohmann::json::parse of the same text alone
// (what any reader of the reply pays at least).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "business/device/json/normalised_reply.h"
#include "bench/support/bench_ratio.h"
#include "bench/support/json_parse_anchor.h"
#include "bench/support/ratio_main.h"

namespace {

namespace json = kbusiness::device::json;

// One row of the recorder's "chn_info" table as the recorder sends it.
struct RawChannelInfo {
    std::string previewPolicy, vender, ip, passwdStrength, motionDet, mac, connectProt, manufacturers, rate, fps,
        online, name, resolution, record, id, stream, port, capability, deviceStatus, connStatus, ciphertext, netmask,
        gateway, uuid, wanType, qrcode, type, activateSupport, panoramaStitchCloseup, mainChannel, subChannel;
    static constexpr auto fields = std::make_tuple(
        json::field("preview_policy", &RawChannelInfo::previewPolicy), json::field("vender", &RawChannelInfo::vender),
        json::field("ip", &RawChannelInfo::ip), json::field("passwd_strength", &RawChannelInfo::passwdStrength),
        json::field("motion_det", &RawChannelInfo::motionDet), json::field("mac", &RawChannelInfo::mac),
        json::field("connect_prot", &RawChannelInfo::connectProt),
        json::field("manufacturers", &RawChannelInfo::manufacturers), json::field("rate", &RawChannelInfo::rate),
        json::field("fps", &RawChannelInfo::fps), json::field("online", &RawChannelInfo::online),
        json::field("name", &RawChannelInfo::name), json::field("resolution", &RawChannelInfo::resolution),
        json::field("record", &RawChannelInfo::record), json::field("id", &RawChannelInfo::id),
        json::field("stream", &RawChannelInfo::stream), json::field("port", &RawChannelInfo::port),
        json::field("capability", &RawChannelInfo::capability),
        json::field("device_status", &RawChannelInfo::deviceStatus),
        json::field("conn_status", &RawChannelInfo::connStatus), json::field("ciphertext", &RawChannelInfo::ciphertext),
        json::field("netmask", &RawChannelInfo::netmask), json::field("gateway", &RawChannelInfo::gateway),
        json::field("uuid", &RawChannelInfo::uuid), json::field("wan_type", &RawChannelInfo::wanType),
        json::field("qrcode", &RawChannelInfo::qrcode), json::field("type", &RawChannelInfo::type),
        json::field("activate_support", &RawChannelInfo::activateSupport),
        json::field("panorama_stitch_closeup", &RawChannelInfo::panoramaStitchCloseup),
        json::field("main_channel", &RawChannelInfo::mainChannel),
        json::field("sub_channel", &RawChannelInfo::subChannel));
};

struct ChmTable {
    std::vector<RawChannelInfo> rows;
    static constexpr auto fields = std::make_tuple(json::rows("chn_info", "chn_info__", &ChmTable::rows));
};

struct ChmChannelInfoReply {
    int32_t errorCode = 0;
    ChmTable chm;
    static constexpr auto fields = std::make_tuple(json::field("error_code", &ChmChannelInfoReply::errorCode),
                                                   json::field("chm", &ChmChannelInfoReply::chm));
};

// A reply of 64 rows, values as recorders send them (texts, a few numbers).
std::string makeReply() {
    std::mt19937 rng(20261219u);
    json::Json rows = json::Json::array();
    for (int i = 1; i <= 64; ++i) {
        json::Json row = json::Json::object();
        const std::string n = std::to_string(i);
        row["preview_policy"] = "auto";
        row["vender"] = std::to_string(rng() % 8);
        row["ip"] = "192.168.1." + n;
        row["passwd_strength"] = "2";
        row["motion_det"] = "on";
        row["mac"] = "48-AB-" + std::to_string(rng() % 90 + 10) + "-3C-7E-" + std::to_string(rng() % 90 + 10);
        row["connect_prot"] = "private";
        row["manufacturers"] = i % 5 ? "quorvex" : "acme";
        row["rate"] = 4096;
        row["fps"] = 25;
        row["online"] = i % 7 ? 1 : 0;
        row["name"] = "Camera%20" + n + "+lobby";
        row["resolution"] = "2560*1440";
        row["record"] = "on";
        row["id"] = n;
        row["stream"] = "main";
        row["port"] = "80";
        std::string capability(32, '0');
        for (char& c : capability) c = rng() % 2 ? '1' : '0';
        row["capability"] = capability;
        row["device_status"] = "normal";
        row["conn_status"] = "1";
        row["ciphertext"] = i % 3 ? "null" : "Q2lwaGVydGV4dCBmb3IgdGhlIGNhbWVyYSBwYXNzd29yZA==";
        row["netmask"] = "255.255.255.0";
        row["gateway"] = "192.168.1.1";
        row["uuid"] = "c2f1e8a0-" + std::to_string(100000 + rng() % 900000) + "-4d2b-9f3e";
        row["wan_type"] = "dhcp";
        row["qrcode"] = "QV" + std::to_string(10000000 + rng() % 90000000);
        row["type"] = "0";
        row["activate_support"] = "1";
        row["panorama_stitch_closeup"] = "0";
        row["main_channel"] = "0";
        row["sub_channel"] = "0";
        rows.push_back(json::Json::object({{"chn_info_" + n, row}}));
    }
    json::Json reply = json::Json::object();
    reply["error_code"] = 0;
    reply["chm"]["chn_info"] = rows;
    return reply.dump();
}

const std::string& replyText() {
    static const std::string text = makeReply();
    return text;
}

void BM_ReadReplyIntoRecords(benchmark::State& state) {
    const std::string& text = replyText();
    json::MemberRenamer renamer;
    renamer.addTable("chn_info_");
    for (auto _ : state) {
        ChmChannelInfoReply reply;
        const int code = json::parseNormalisedBody(reply, 0, std::string_view(text), renamer);
        if (code != 0 || reply.chm.rows.size() != 64 || reply.chm.rows[63].id != "64") {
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
