// Random-mutation run of the reply reader: mutated device replies go
// through the member-name rewrite, the one-pass parse and the record
// readers. Nothing may throw or crash (the sanitizer builds run it too),
// and a reply that is not read leaves the record exactly as it was.
//
// HALVO_FUZZ_SECONDS sets the time budget (30 by default); the run also
// stops after a fixed number of inputs. The seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "business/device/device_base_info.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using kbusiness::device::DeviceBaseInfo;
using kbusiness::device::kReplyNotJson;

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
    DeviceBaseInfo base;
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &Reply::errorCode), json::rows("chn_info", "chn_info__", &Reply::rows),
        json::fieldAt({"video", "main"}, &Reply::main), json::field("fixed", &Reply::fixed),
        json::field("events", &Reply::events), json::field("devInfo", &Reply::base));
};

const char* const kSeeds[] = {
    R"({"error_code":0,"chn_info":[{"chn_info_1":{"id":"1","name":"Gate","online":1,"list":["a",2,true]}},)"
    R"({"chn_info_2":{"id":"2","name":"chn_info_7","online":"0"}}]})",
    R"({"video":{"chn2_main":{"id":"x","online":2.5},"main":{"name":"m"}},"fixed":[1,2,3,4,5]})",
    R"({"events":[[0,true],[1,false],[0,false]],"devInfo":{"id":4294967296,"port":8000.9,"alias":12,)"
    R"("vShareChannels":[1,2.9,true],"mobileAccess":false}})",
    R"({"error_code":-40209})",
    R"([{"chn_info_3":{}},null,1.5e300,"\u00e9\ud83d\ude00"])",
    R"({"a":{"b":{"c":{"d":[[[[{}]]]]}}},"chn_info":[1,{"chn_info_12":null},{"chn_info_1":[]}]})",
};

// The seeds, the splices of the text mutations and the member names of
// the values the structure mutations make.
const replyfuzz::Vocabulary& vocabulary() {
    static const replyfuzz::Vocabulary words{
        {std::begin(kSeeds), std::end(kSeeds)},
        {"id", "name", "online", "list", "chn_info_1", "chn_info__", "main", "chn2_main", "error_code", "port",
         "alias", "vShareChannels"},
        "chn_info_"};
    return words;
}

TEST(ReplyReaderFuzz, MutatedRepliesNeverThrowAndStoreNothingWhenRefused) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("reply reader fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = env ? std::atof(env) : 30.0;
    constexpr long kMaxInputs = 3000000;
    const auto start = std::chrono::steady_clock::now();

    json::MemberRenamer renamer;
    renamer.addSection("chn2_main", "main");
    renamer.addTable("chn_info_");

    Reply sentinel;
    sentinel.main.name = "sentinel";
    const std::string sentinelText = json::dumpCompact(json::toJson(sentinel));

    long inputs = 0;
    long read = 0;
    long escaped = 0;
    while (inputs < kMaxInputs) {
        if ((inputs & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
            break;
        const char* seedText = kSeeds[rng() % std::size(kSeeds)];
        const std::string text = rng() % 2 ? replyfuzz::mutate(rng, seedText, vocabulary())
                                            : replyfuzz::mutateStructure(rng, seedText, vocabulary());
        ++inputs;
        try {
            Reply r = sentinel;
            const int code = json::parseNormalisedBody(r, 0, std::string_view(text), renamer);
            if (code == 0) {
                ++read;
            } else if (json::dumpCompact(json::toJson(r)) != sentinelText) {
                ADD_FAILURE() << "a refused reply changed the record: " << text;
            }
            // The same text through the library's own parser and the
            // generic reader of a stored form.
            const Json doc = Json::parse(text, nullptr, false);
            DeviceBaseInfo base;
            (void)json::read(doc, base);
            (void)json::dumpCompact(json::toJson(base));
        } catch (...) {
            ++escaped;
            ADD_FAILURE() << "an exception escaped for: " << text;
        }
    }
    std::printf("reply reader fuzz: %ld inputs, %ld read, %ld refused\n", inputs, read, inputs - read);
    EXPECT_EQ(escaped, 0);
    EXPECT_GT(inputs, 0);
}

}  // namespace
