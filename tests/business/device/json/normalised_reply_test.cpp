/*
 * Parses device replies into records and checks both the returned code and what the record holds
 * afterwards. Each table case runs twice: whole through parseNormalisedReply, which works out the
 * name rules from the context, and in fragments through parseNormalisedBody, which gets a renamer
 * built by the test. Records start from a marked sentinel, so a reply that should store nothing
 * can be told from one that overwrote a value. Separate tests cover the shared error code, several
 * fields reading one member, and the log line of a refused reply.
 */
#include "business/device/json/normalised_reply.h"

#include <gtest/gtest.h>

#include "business/device/json/converters.h"
#include "business/device/json/dump.h"
#include "net/utils/gateway_error_codes.h"
#include "tests/support/log_capture.h"

namespace replytest {

// Stand-ins for the request layer's reply and channel context, with the
// channel section naming rule of the device protocol written out here as
// the oracle: "chn" + N + "_" for a recorder channel addressed directly, a
// multi-sensor camera's second or later sensor, or a forwarded close-up
// sub-channel (N = 2); a leading "chn1_" of the name is dropped first.
struct Response {
    // A non-zero transport code is returned as it is and the body is not read into the record.
    int code = 0;
    std::string body;
};

// The defaults meet none of the three conditions in makeChannelSectionName, so a plain camera's
// section names stay as they are.
struct Context {
    int deviceType = 0;
    bool multiSensor = false;
    bool closeupSubChannel = false;
    bool forwarded = false;
    int channel = 1;
};

// For kSecondSensor, "main" gives "chn2_main". On that same channel "chn1_main" also gives
// "chn2_main", because the old prefix is dropped before the new one is added.
std::string makeChannelSectionName(const std::string& name, const Context& c) {
    const bool a = c.deviceType == 1 && c.channel > 0 && !c.forwarded;
    const bool b = c.multiSensor && c.channel > 1;
    const bool cc = c.forwarded && c.closeupSubChannel;
    if (!a && !b && !cc) return name;
    // The forwarded close-up case takes 2 whatever the channel number is, and it wins when another
    // condition holds as well.
    const std::string prefix = "chn" + std::to_string(cc ? 2 : c.channel) + "_";
    return prefix + (name.rfind("chn1_", 0) == 0 ? name.substr(5) : name);
}

}  // namespace replytest

namespace {

namespace json = kbusiness::device::json;
using kbusiness::device::kReplyNotJson;
using kbusiness::device::parseNormalisedReply;
using replytest::Context;
using replytest::Response;

// All three fields are text, so a device may send online as the number 1 or as "0"; a number is
// stored as its digits.
struct ChannelRow {
    std::string id;
    std::string name;
    std::string online;
    static constexpr auto fields = json::fieldList(json::field("id", &ChannelRow::id),
                                                   json::field("name", &ChannelRow::name),
                                                   json::field("online", &ChannelRow::online));
};

struct Stream {
    std::string resolution;
    int32_t bitrate = 0;
    static constexpr auto fields =
        json::fieldList(json::field("resolution", &Stream::resolution), json::field("bitrate", &Stream::bitrate));
};

// One reply record that reads every reply shape of the table below.
struct Reply {
    int32_t errorCode = 0;
    // The second name is the one a row has after rewriting: table "chn_info_" turns both
    // "chn_info_1" and "chn_info_12" into "chn_info__". Without that table no row member matches.
    std::vector<ChannelRow> channels;
    Stream main;
    Stream minor;
    std::vector<ChannelRow> regions;
    // The path holds the folded name, so this fills only when the table "chn" has turned
    // "chn2_image_list" into "chn__image_list".
    std::string imageList;
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &Reply::errorCode),
        json::rows("chn_info", "chn_info__", &Reply::channels),
        json::fieldAt({"video", "main"}, &Reply::main), json::fieldAt({"video", "minor"}, &Reply::minor),
        json::rows("region_info", "region_info__", &Reply::regions),
        json::fieldAt({"image", "chn__image_list"}, &Reply::imageList));
};

// "kept" survives only if nothing writes the main stream's resolution; untouched looks for it
// after replies that must store nothing.
Reply sentinel() {
    Reply r;
    r.main.resolution = "kept";
    return r;
}

const Context kCamera{};
// Sensor 2 of a multi-sensor camera: "chn2_main" is read as "main".
const Context kSecondSensor{0, true, false, false, 2};
// Its close-up flag is what makes the parser strip "chn3_" here.
const Context kRecorderChannel3{1, false, true, false, 3};
// Differs from the context above only in the close-up flag. makeChannelSectionName would still
// give "chn3_main", yet the parser leaves that member alone and "main" keeps its old value.
const Context kRecorderDirect{1, false, false, false, 3};

// check runs whatever the result is, so a refused reply needs a check too, usually untouched.
struct Case {
    const char* name;
    int transport;
    std::string body;
    Context context;
    std::vector<std::string> tables;
    std::vector<std::string> sections;
    int result;
    std::function<void(const Reply&)> check;
};

// Looks at one marked value and one list that starts empty. It also fits successful replies that
// carry nothing the record reads, such as "{}".
void untouched(const Reply& r) {
    EXPECT_EQ(r.main.resolution, "kept");
    EXPECT_TRUE(r.channels.empty());
}

// The second row's name value looks like a numbered member, to show that values escape the
// rewrite. "chm" is a near miss of the table's name, and online comes once as a number and once as
// text.
const std::string kTable =
    R"({"error_code":0,"chm":{"x":1},"chn_info":[{"chn_info_1":{"id":"1","name":"Gate","online":1}},)"
    R"({"chn_info_2":{"id":"2","name":"chn_info_7","online":"0"}}]})";

// The error_code rows set these rules: a non-zero number is returned and nothing is stored, a
// fraction is cut toward zero (-1.9 gives -1), null counts as success, and a text, even "0", makes
// the reply unreadable. A valid array such as [1,2] succeeds and stores nothing, while 200 nested
// arrays are refused.
std::vector<Case> cases() {
    return {
        {"NumberedRows", 0, kTable, kCamera, {"chn_info_"}, {}, 0,
         [](const Reply& r) {
             // The assertion must stop the check here, since the lines below index into the rows.
             ASSERT_EQ(r.channels.size(), 2u);
             EXPECT_EQ(r.channels[0].name, "Gate");
             EXPECT_EQ(r.channels[0].online, "1");
             EXPECT_EQ(r.channels[1].id, "2");
         }},
        {"StringValuesAreNeverRewritten", 0, kTable, kCamera, {"chn_info_"}, {}, 0,
         [](const Reply& r) {
             ASSERT_EQ(r.channels.size(), 2u);
             EXPECT_EQ(r.channels[1].name, "chn_info_7");
         }},
        {"WithoutTheTableRowsStayNumbered", 0, kTable, kCamera, {}, {}, 0,
         [](const Reply& r) {
             // Each array element still yields a row, but "chn_info_1" does not match
             // "chn_info__", so its fields stay empty.
             ASSERT_EQ(r.channels.size(), 2u);
             EXPECT_EQ(r.channels[0].name, "");
         }},
        {"RowsOutOfOrderKeepTheirArrayOrder", 0,
         R"({"chn_info":[{"chn_info_3":{"id":"3"}},{"chn_info_1":{"id":"1"}},{"chn_info_12":{"id":"12"}}]})", kCamera,
         {"chn_info_"}, {}, 0,
         [](const Reply& r) {
             // Rows follow the array; the numbers 3, 1 and 12 in their names are not used for
             // sorting.
             ASSERT_EQ(r.channels.size(), 3u);
             EXPECT_EQ(r.channels[0].id, "3");
             EXPECT_EQ(r.channels[1].id, "1");
             EXPECT_EQ(r.channels[2].id, "12");
         }},
        {"TwoRowsInOneObjectKeepTheLast", 0,
         R"({"region_info":[{"region_info_1":{"id":"a"},"region_info_12":{"id":"b"}}]})", kCamera,
         {"region_info_"}, {}, 0,
         [](const Reply& r) {
             // Both members fold to "region_info__" within one array element, so they feed a
             // single row and the later one in the text overwrites the earlier.
             ASSERT_EQ(r.regions.size(), 1u);
             EXPECT_EQ(r.regions[0].id, "b");
         }},
        {"LastOfTwoRowsInTextOrderNotNameOrder", 0,
         R"({"region_info":[{"region_info_12":{"id":"a"},"region_info_2":{"id":"b"}}]})", kCamera,
         {"region_info_"}, {}, 0, [](const Reply& r) { EXPECT_EQ(r.regions.at(0).id, "b"); }},
        {"SecondSensorSections", 0,
         R"({"video":{"main":{"resolution":"first"},"chn2_main":{"resolution":"2560*1440","bitrate":4096},)"
         R"("chn2_minor":{"resolution":"640*360"}}})",
         kSecondSensor, {}, {"main", "minor"}, 0,
         [](const Reply& r) {
             EXPECT_EQ(r.main.resolution, "2560*1440");  // the renamed one comes later in the text
             EXPECT_EQ(r.main.bitrate, 4096);
             EXPECT_EQ(r.minor.resolution, "640*360");
         }},
        {"RecorderCloseupChannelSections", 0, R"({"video":{"chn3_main":{"resolution":"1920*1080"}}})",
         kRecorderChannel3, {}, {"main"}, 0, [](const Reply& r) { EXPECT_EQ(r.main.resolution, "1920*1080"); }},
        {"RecorderDirectChannelIsNotStripped", 0, R"({"video":{"chn3_main":{"resolution":"1920*1080"}}})",
         kRecorderDirect, {}, {"main"}, 0, [](const Reply& r) { EXPECT_EQ(r.main.resolution, "kept"); }},
        {"CameraSectionsAreNotStripped", 0, R"({"video":{"chn2_main":{"resolution":"x"}}})", kCamera, {}, {"main"}, 0,
         [](const Reply& r) { EXPECT_EQ(r.main.resolution, "kept"); }},
        {"ChannelNumberedMembersMergeLastWins", 0,
         R"({"image":{"chn1_image_list":"first","chn2_image_list":"second"}})", kCamera, {"chn"}, {}, 0,
         [](const Reply& r) { EXPECT_EQ(r.imageList, "second"); }},
        {"DeviceErrorIsReturnedUnread", 0, R"({"error_code":-40209,"video":{"main":{"resolution":"x"}}})", kCamera, {},
         {}, -40209, untouched},
        {"TransportErrorIsReturnedUnread", -1, R"({"video":{"main":{"resolution":"x"}}})", kCamera, {}, {}, -1,
         untouched},
        {"FractionalErrorCodeIsCut", 0, R"({"error_code":-1.9})", kCamera, {}, {}, -1, untouched},
        {"TextErrorCodeIsUnreadable", 0, R"({"error_code":"0","video":{"main":{"resolution":"x"}}})", kCamera, {}, {},
         kReplyNotJson, untouched},
        {"NullErrorCodeIsSuccess", 0, R"({"error_code":null,"video":{"main":{"resolution":"x"}}})", kCamera, {}, {}, 0,
         [](const Reply& r) { EXPECT_EQ(r.main.resolution, "x"); }},
        {"WrongTypedMemberStoresNothing", 0,
         R"({"video":{"main":{"resolution":"x","bitrate":"fast"}},"chn_info":[{"chn_info_1":{"id":"1"}}]})", kCamera,
         {"chn_info_"}, {}, kReplyNotJson, untouched},
        {"RowListSentAsObjectIsUnreadable", 0, R"({"chn_info":{"chn_info_1":{"id":"1"}}})", kCamera, {"chn_info_"}, {},
         kReplyNotJson, untouched},
        {"NotJson", 0, "device busy", kCamera, {}, {}, kReplyNotJson, untouched},
        {"TrailingText", 0, "{} x", kCamera, {}, {}, kReplyNotJson, untouched},
        {"EmptyBody", 0, "", kCamera, {}, {}, kReplyNotJson, untouched},
        {"TrailingWhiteSpace", 0, "{}  \n", kCamera, {}, {}, 0, untouched},
        {"JsonButNotAnObject", 0, "[1,2]", kCamera, {"chn_info_"}, {}, 0, untouched},
        {"TooDeep", 0, std::string(200, '[') + std::string(200, ']'), kCamera, {}, {}, kReplyNotJson, untouched},
    };
}

class NormalisedReplyTest : public ::testing::TestWithParam<Case> {};

TEST_P(NormalisedReplyTest, ReadsWhole) {
    // The record must start as the sentinel, because untouched expects the mark that sentinel
    // sets.
    const Case& c = GetParam();
    Reply r = sentinel();
    EXPECT_EQ(parseNormalisedReply(r, Response{c.transport, c.body}, c.context, c.tables, c.sections), c.result);
    c.check(r);
}

// The same body handed over in fragments of every size gives the same
// code and the same record.
TEST_P(NormalisedReplyTest, FragmentsGiveTheSameResult) {
    const Case& c = GetParam();
    Reply whole = sentinel();
    const int wholeCode = parseNormalisedReply(whole, Response{c.transport, c.body}, c.context, c.tables, c.sections);
    // parseNormalisedBody takes finished rules and knows no context, so the test repeats the
    // choice that parseNormalisedReply makes from it.
    json::MemberRenamer renamer;
    // This is narrower than the naming rule: a recorder channel without the close-up flag gets no
    // section rule, so kRecorderDirect keeps its "chn3_main" in both runs.
    if ((c.context.multiSensor && c.context.deviceType == 0 && c.context.channel > 1) || c.context.closeupSubChannel)
        for (const auto& s : c.sections) renamer.addSection(replytest::makeChannelSectionName(s, c.context), s);
    for (const auto& t : c.tables) renamer.addTable(t);
    // Size 1 cuts between all bytes, so names, numbers and literals are split everywhere; 64
    // leaves a short body in one piece. An empty body yields no pieces at all and must still give
    // the same code.
    for (size_t size : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(7), size_t(16), size_t(64)}) {
        SCOPED_TRACE(size);
        // The pieces are views into the case's body, which has to outlive the parse.
        std::vector<std::string_view> pieces;
        const std::string_view body(c.body);
        for (size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
        Reply split = sentinel();
        EXPECT_EQ(json::parseNormalisedBody(split, c.transport, json::TextFragments(pieces), renamer), wholeCode);
        // Comparing the dumps covers every declared field, including those that the case's own
        // check does not look at.
        EXPECT_EQ(json::dumpCompact(json::toJson(split)), json::dumpCompact(json::toJson(whole)));
    }
}

// An unreadable device reply carries the gateway's code itself, not a copy
// of its number: a caller compares it with the code of a failed send.
TEST(NormalisedReply, UnreadableReplyUsesTheGatewayCode) {
    EXPECT_EQ(&kReplyNotJson, &knet::gateway::error::kReplyNotJson);
    Reply r;
    EXPECT_EQ(parseNormalisedReply(r, Response{0, "<html>"}, kCamera, {}, {}), knet::gateway::error::kReplyNotJson);
}

// Two rows fed by one member, as the module capabilities' "target_track"
// feeds both track flags, beside rows of their own and a text member read
// twice; a nested record reads the same way.
struct SharedMemberSpec {
    // The two rows for "target_track" are listed apart, with other members between them, so a
    // reader that served only neighbouring rows would leave the second flag false.
    bool targetTrack = false;
    bool supportTargetTrack = false;
    std::string name;
    // Reads "name" a second time. A read that moved the text out for the first row would leave
    // nothing for this one.
    std::string alias;
    std::string zone;
    static constexpr auto fields = json::fieldList(
        json::field<json::FlagText>("target_track", &SharedMemberSpec::targetTrack),
        json::field("name", &SharedMemberSpec::name), json::field("zone", &SharedMemberSpec::zone),
        json::field<json::FlagText>("target_track", &SharedMemberSpec::supportTargetTrack),
        json::field("name", &SharedMemberSpec::alias));
};

// Both fields name the same path, so the whole nested record is shared in the same way as its
// single members.
struct SharedMemberReply {
    SharedMemberSpec spec;
    SharedMemberSpec top;
    static constexpr auto fields =
        json::fieldList(json::fieldAt({"function", "module_spec"}, &SharedMemberReply::spec),
                        json::fieldAt({"function", "module_spec"}, &SharedMemberReply::top));
};

// Every row of a member reads the same value, by the consuming read of a
// reply and by the read of a value that stays, whatever the object's size
// (with hundreds of members the record is read the same way as with five).
TEST(NormalisedReply, RowsSharingAMemberAllReadIt) {
    // With its three real members the object has 3, 6, 43 or 403 members.
    for (size_t padding : {size_t(0), size_t(3), size_t(40), size_t(400)}) {
        SCOPED_TRACE(padding);
        // The name is long enough to live on the heap, where moving a string hands over its buffer
        // and leaves the source empty. A short text could survive a move as a copy and hide the
        // mistake.
        json::Json spec = {{"target_track", "1"},
                           {"name", "a gate name too long for a short string"},
                           {"zone", "north"}};
        for (size_t i = 0; i < padding; ++i) spec["pad_" + std::to_string(i)] = std::to_string(i);
        const json::Json reply = {{"error_code", 0}, {"function", {{"module_spec", spec}}}};

        // Parsing from text lets the reader consume the values it builds, while json::read below
        // works on a const value that has to stay intact. Both must fill the rows alike.
        SharedMemberReply consumed;
        ASSERT_EQ(parseNormalisedReply(consumed, Response{0, reply.dump()}, kCamera, {}, {}), 0);
        SharedMemberReply kept;
        ASSERT_EQ(json::read(reply, kept), json::ReadStatus::ok);
        for (const SharedMemberReply* r : {&consumed, &kept}) {
            SCOPED_TRACE(r == &consumed ? "consuming read" : "read");
            for (const SharedMemberSpec* s : {&r->spec, &r->top}) {
                EXPECT_TRUE(s->targetTrack);
                EXPECT_TRUE(s->supportTargetTrack);
                EXPECT_EQ(s->name, "a gate name too long for a short string");
                EXPECT_EQ(s->alias, s->name);
                EXPECT_EQ(s->zone, "north");
            }
        }
        EXPECT_TRUE(json::equalValues(consumed, kept));
    }
}

// A refused reply's log line names the record and the member that was
// refused, down through rows and nested records, never the value it held;
// a reply that reads logs nothing of the kind.
struct RefusalCase {
    // line is the expected part of the log text, and it also decides the expected code: null means
    // the reply reads and gives 0.
    const char* name;
    std::string body;
    const char* line;  // null: no refusal line
};

TEST(NormalisedReply, RefusalLogNamesTheRecordAndTheMember) {
    // A good row comes first, so the refusal happens in the second one. The logged path is still
    // "chn_info.name", without a row number.
    const std::string row = R"({"chn_info_1":{"id":"1","name":"Gate","online":"1"}})";
    const RefusalCase cases[] = {
        {"row member", R"({"error_code":0,"chn_info":[)" + row + R"(,{"chn_info_2":{"id":"2","name":{"p":"s3cr3t-v4lue"}}}]})",
         R"(reply refused (-600004): Reply, member "chn_info.name" of ChannelRow)"},
        {"nested record", R"({"error_code":0,"video":{"main":{"resolution":"1080P","bitrate":["s3cr3t-v4lue"]}}})",
         R"(reply refused (-600004): Reply, member "video.main.bitrate" of Stream)"},
        {"readable", R"({"error_code":0,"chn_info":[)" + row + "]}", nullptr},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing has to begin before the parse, since the refusal is logged during it.
        halvo::test::LogCapture log;
        Reply r = sentinel();
        const int code = parseNormalisedReply(r, Response{0, c.body}, kCamera, {"chn_info_"}, {});
        const std::string lines = log.take();
        EXPECT_EQ(code, c.line ? kReplyNotJson : 0);
        if (c.line) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        } else {
            EXPECT_EQ(lines.find("reply refused"), std::string::npos) << lines;
        }
        // Both refused bodies carry this marker inside the very member that is refused, which is
        // where a value would most easily slip into the message.
        EXPECT_EQ(lines.find("s3cr3t-v4lue"), std::string::npos) << lines;
    }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, NormalisedReplyTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
