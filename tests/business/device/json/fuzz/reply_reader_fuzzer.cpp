// libFuzzer entry for the device reply reader (built by run_fuzzer.sh with
// clang; the GoogleTest suite has its own random-mutation run for g++).
// Any input goes through the member-name rewrite, the one-pass parse and
// the record readers, whole and in fragments; nothing may throw or crash,
// and a refused reply must leave the record as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "business/device/device_base_info.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"

namespace {

namespace json = kbusiness::device::json;

struct Row {
    std::string id;
    std::string name;
    int32_t online = 0;
    std::vector<std::string> list;
    static constexpr auto fields = json::fieldList(json::field("id", &Row::id), json::field("name", &Row::name),
                                                   json::field("online", &Row::online),
                                                   json::field("list", &Row::list));
};

struct Reply {
    int32_t errorCode = 0;
    std::vector<Row> rows;
    Row main;
    std::array<int32_t, 4> fixed{};
    std::map<int32_t, bool> events;
    std::map<std::string, int32_t> streams;
    kbusiness::device::DeviceBaseInfo base;
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &Reply::errorCode), json::rows("chn_info", "chn_info__", &Reply::rows),
        json::fieldAt({"video", "main"}, &Reply::main), json::field("fixed", &Reply::fixed),
        json::field("events", &Reply::events), json::field("streams", &Reply::streams),
        json::field("devInfo", &Reply::base));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json::MemberRenamer renamer;
    renamer.addSection("chn2_main", "main");
    renamer.addTable("chn_info_");
    Reply sentinel;
    sentinel.main.name = "sentinel";
    const std::string before = json::dumpCompact(json::toJson(sentinel));

    Reply whole = sentinel;
    const int code = json::parseNormalisedBody(whole, 0, text, renamer);
    if (code != 0 && json::dumpCompact(json::toJson(whole)) != before) std::abort();

    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < text.size(); at += 3) pieces.push_back(text.substr(at, 3));
    Reply split = sentinel;
    if (json::parseNormalisedBody(split, 0, json::TextFragments(pieces), renamer) != code) std::abort();
    if (json::dumpCompact(json::toJson(split)) != json::dumpCompact(json::toJson(whole))) std::abort();
    return 0;
}
