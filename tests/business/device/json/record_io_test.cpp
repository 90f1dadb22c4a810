/*
 * Checks how JSON values are converted into the members of a record and how the record is written
 * back. Sample has a member for each conversion under test and serves both halves. The read cases
 * parse a short text into a default Sample, compare the status and then run the case's own check;
 * the write tests start from filledSample(), where every member differs from its default, and go
 * through toJson and back. A member added to Sample therefore needs a value in filledSample() too,
 * or the round trip cannot notice its loss.
 */
#include "business/device/json/record_io.h"

#include <gtest/gtest.h>

#include <functional>

#include "business/device/json/converters.h"
#include "business/device/json/dump.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using json::ReadStatus;

// Built as {"r", 1} further down, so `name` has to stay before `id`. The field list has the same
// order, which decides what is read before a refusal.
struct Row {
    std::string name;
    int32_t id = 0;
    static constexpr auto fields = json::fieldList(json::field("name", &Row::name), json::field("id", &Row::id));
};

// Used as a template argument, which requires static storage. Names are matched exactly: ["video",
// "thumbnail", "Video", "other"] gives 0x1 | 0x20 = 0x21, and the last two add nothing. Writing
// follows the order of this table.
inline constexpr json::NameCode kDownloadBits[] = {
    {"video", 0x1}, {"picture", 0x2}, {"video_range", 0x4}, {"thumbnail", 0x20},
};
// A name not listed here reads as the fallback -1 given in the field list, with status ok, so
// "dusk" gives -1 and no refusal.
inline constexpr json::NameCode kModes[] = {{"auto", 0}, {"day", 1}, {"night", 2}};

struct Sample {
    bool flag = false;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    std::vector<Row> list;
    std::array<int32_t, 3> fixed{};
    std::map<std::string, int32_t> byName;
    std::map<int32_t, bool> byNumber;
    Row nested;
    bool flagText = false;
    bool on = false;
    int32_t mask = 0;
    // Starts at -9, which is neither a code of kModes nor the fallback -1, so a field that was
    // never read cannot pass for one that was.
    int32_t mode = -9;
    int32_t number = 0;
    int32_t textInt = 0;
    // Starts at 42 so that an empty text, which has to keep the value, can be told from one read
    // as 0.
    int32_t textIntIfPresent = 42;
    std::string stringOnly;
    // Starts away from 0 so that a value kept after unfit input shows.
    int32_t lenient = 5;
    std::vector<Row> rows;
    std::string deep;

    // The order here is the order of reading, and a refusal ends the read at that member. "table"
    // expects each element to wrap its row as {"table__": {...}}, and `deep` is found at member b
    // of member a.
    static constexpr auto fields = json::fieldList(
        json::field("flag", &Sample::flag), json::field("i32", &Sample::i32), json::field("u32", &Sample::u32),
        json::field("i64", &Sample::i64), json::field("f", &Sample::f), json::field("d", &Sample::d),
        json::field("text", &Sample::text), json::field("ints", &Sample::ints), json::field("texts", &Sample::texts),
        json::field("list", &Sample::list), json::field("fixed", &Sample::fixed),
        json::field("byName", &Sample::byName), json::field("byNumber", &Sample::byNumber),
        json::field("nested", &Sample::nested), json::field<json::FlagText>("flagText", &Sample::flagText),
        json::field<json::FlagOn>("on", &Sample::on),
        json::field<json::BitMask<kDownloadBits, true>>("mask", &Sample::mask),
        json::field<json::CodeTable<kModes, -1>>("mode", &Sample::mode),
        json::field<json::Number>("number", &Sample::number), json::field<json::TextInt>("textInt", &Sample::textInt),
        json::field<json::TextIntIfPresent>("textIntIfPresent", &Sample::textIntIfPresent),
        json::field<json::StringOnly>("stringOnly", &Sample::stringOnly),
        json::field<json::Lenient<json::Number>>("lenient", &Sample::lenient),
        json::rows("table", "table__", &Sample::rows), json::fieldAt({"a", "b"}, &Sample::deep));
};

struct Case {
    const char* name;
    const char* json;
    ReadStatus status;
    // Called for refused cases too, so these need an empty lambda: calling an empty std::function
    // would throw.
    std::function<void(const Sample&)> check;
};

class RecordReadTest : public ::testing::TestWithParam<Case> {};

// A wrong status ends the test before the check, which would otherwise judge a record that was
// read differently than expected.
TEST_P(RecordReadTest, Reads) {
    const Case& c = GetParam();
    Sample s;
    ASSERT_EQ(json::read(Json::parse(c.json), s), c.status) << c.json;
    c.check(s);
}

// Whole-number members cut and wrap without refusing: -7.9 becomes -7, 4294967297 (2^32 + 1) keeps
// its low 32 bits and becomes 1, and -1 becomes 4294967295 in a uint32_t. Flags depend on the
// member type: int32_t and float take them, int64_t and double refuse them. Null keeps the value
// of a member, but as an element of a list of texts it is refused.
const Case kCases[] = {
    {"TextFromTrue", R"({"text": true})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.text, "1"); }},
    {"TextFromNumber", R"({"text": 12})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.text, "12"); }},
    {"TextFromFraction", R"({"text": 1.0})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.text, "1.000000"); }},
    {"TextRefusesArray", R"({"text": [1]})", ReadStatus::refused, [](const Sample&) {}},
    {"NullKeepsValue", R"({"i32": null, "text": null})", ReadStatus::ok,
     [](const Sample& s) {
         EXPECT_EQ(s.i32, 0);
         EXPECT_EQ(s.text, "");
     }},
    {"IntFromFalse", R"({"i32": false})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.i32, 0); }},
    {"IntFromFraction", R"({"i32": -7.9})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.i32, -7); }},
    {"IntKeepsLowBits", R"({"i32": 4294967297})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.i32, 1); }},
    {"IntRefusesText", R"({"i32": "5"})", ReadStatus::refused, [](const Sample&) {}},
    {"UnsignedFromMinusOne", R"({"u32": -1})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.u32, 4294967295u); }},
    {"Int64KeepsItAll", R"({"i64": 4294967296})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.i64, 4294967296LL); }},
    {"Int64RefusesFlag", R"({"i64": true})", ReadStatus::refused, [](const Sample&) {}},
    {"BoolOnlyFromBool", R"({"flag": 1})", ReadStatus::refused, [](const Sample&) {}},
    {"BoolFromTrue", R"({"flag": true})", ReadStatus::ok, [](const Sample& s) { EXPECT_TRUE(s.flag); }},
    {"FloatFromFlag", R"({"f": true})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.f, 1.0f); }},
    {"FloatOverflowIsInfinite", R"({"f": 1e300})", ReadStatus::ok, [](const Sample& s) { EXPECT_TRUE(std::isinf(s.f)); }},
    {"DoubleRefusesFlag", R"({"d": true})", ReadStatus::refused, [](const Sample&) {}},
    {"TextListConvertsElements", R"({"texts": ["a", 2, true]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.texts, (std::vector<std::string>{"a", "2", "1"})); }},
    {"TextListRefusesNullElement", R"({"texts": ["a", null]})", ReadStatus::refused, [](const Sample&) {}},
    {"ListRefusesNonArray", R"({"ints": 3})", ReadStatus::refused, [](const Sample&) {}},
    {"IntList", R"({"ints": [1, 2.9, true]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.ints, (std::vector<int32_t>{1, 2, 1})); }},
    {"RecordListNonObjectGivesDefaultRow", R"({"list": [5, null, {"name": "n", "id": 3}]})", ReadStatus::ok,
     [](const Sample& s) {
         // The size is asserted first because the indexing below would run past the end of a
         // shorter list. 5 and null each yield a default row instead of being dropped, so the real
         // row stays at index 2.
         ASSERT_EQ(s.list.size(), 3u);
         EXPECT_EQ(s.list[0].name, "");
         EXPECT_EQ(s.list[1].id, 0);
         EXPECT_EQ(s.list[2].name, "n");
         EXPECT_EQ(s.list[2].id, 3);
     }},
    {"RecordListRefusedRow", R"({"list": [{"id": "x"}]})", ReadStatus::refused, [](const Sample&) {}},
    {"FixedArrayTakesItsLength", R"({"fixed": [1, 2, 3, 4]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.fixed, (std::array<int32_t, 3>{1, 2, 3})); }},
    {"FixedArrayShortKeepsTheRest", R"({"fixed": [9]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.fixed, (std::array<int32_t, 3>{9, 0, 0})); }},
    {"MapByName", R"({"byName": {"third_stream": 0, "jpeg_stream": 2.5}})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.byName, (std::map<std::string, int32_t>{{"jpeg_stream", 2}, {"third_stream", 0}})); }},
    {"MapByNumberKeepsFirstPair", R"({"byNumber": [[5, true], [5, false], [2, false]]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.byNumber, (std::map<int32_t, bool>{{2, false}, {5, true}})); }},
    {"MapByNumberRefusesNonPair", R"({"byNumber": [5]})", ReadStatus::refused, [](const Sample&) {}},
    {"NestedNonObjectReadsNothing", R"({"nested": "text"})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.nested.name, ""); }},
    {"Nested", R"({"nested": {"name": "x"}})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.nested.name, "x"); }},
    {"FlagTextOne", R"({"flagText": "1"})", ReadStatus::ok, [](const Sample& s) { EXPECT_TRUE(s.flagText); }},
    {"FlagTextNumberOne", R"({"flagText": 1})", ReadStatus::ok, [](const Sample& s) { EXPECT_TRUE(s.flagText); }},
    {"FlagTextOnePointZero", R"({"flagText": 1.0})", ReadStatus::ok, [](const Sample& s) { EXPECT_FALSE(s.flagText); }},
    {"FlagTextWordTrue", R"({"flagText": "true"})", ReadStatus::ok, [](const Sample& s) { EXPECT_FALSE(s.flagText); }},
    {"FlagOn", R"({"on": "on"})", ReadStatus::ok, [](const Sample& s) { EXPECT_TRUE(s.on); }},
    {"FlagOnCapitals", R"({"on": "ON"})", ReadStatus::ok, [](const Sample& s) { EXPECT_FALSE(s.on); }},
    {"BitMaskFromNames", R"({"mask": ["video", "thumbnail", "Video", "other"]})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.mask, 0x21); }},
    {"BitMaskRefusesText", R"({"mask": "video"})", ReadStatus::refused, [](const Sample&) {}},
    {"CodeTableKnown", R"({"mode": "night"})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.mode, 2); }},
    {"CodeTableUnknown", R"({"mode": "dusk"})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.mode, -1); }},
    {"NumberRefusesFlag", R"({"number": true})", ReadStatus::refused, [](const Sample&) {}},
    {"TextIntFromText", R"({"textInt": " 16x"})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.textInt, 16); }},
    {"TextIntFromWords", R"({"textInt": "abc"})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.textInt, 0); }},
    {"TextIntIfPresentEmptyKeeps", R"({"textIntIfPresent": ""})", ReadStatus::ok,
     [](const Sample& s) { EXPECT_EQ(s.textIntIfPresent, 42); }},
    {"StringOnlyRefusesNumber", R"({"stringOnly": 5})", ReadStatus::refused, [](const Sample&) {}},
    {"LenientKeepsAndGoesOn", R"({"lenient": "x", "i32": 3})", ReadStatus::ok,
     [](const Sample& s) {
         // The unfit text leaves the 5 in place and the status ok, while the same kind of refusal
         // in a field without Lenient ends the whole read.
         EXPECT_EQ(s.lenient, 5);
         EXPECT_EQ(s.i32, 3);
     }},
    {"RowsByRowKey", R"({"table": [{"table__": {"id": 2}}, 7, {"other": {"id": 9}}, {"table__": null}]})",
     ReadStatus::ok,
     [](const Sample& s) {
         // Four elements give four rows, whatever they hold. The id 9 lies under "other", not
         // under the row key, so its row stays default.
         ASSERT_EQ(s.rows.size(), 4u);
         EXPECT_EQ(s.rows[0].id, 2);
         EXPECT_EQ(s.rows[1].id, 0);
         EXPECT_EQ(s.rows[2].id, 0);
         EXPECT_EQ(s.rows[3].id, 0);
     }},
    {"RowsRefuseObject", R"({"table": {"table__": {}}})", ReadStatus::refused, [](const Sample&) {}},
    {"PathReadsNested", R"({"a": {"b": "deep"}})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.deep, "deep"); }},
    {"PathThroughNonObject", R"({"a": "x"})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.deep, ""); }},
    {"NotAnObjectReadsNothing", R"([1, 2])", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.i32, 0); }},
    {"UnknownMembersIgnored", R"({"zzz": [1], "i32": 4})", ReadStatus::ok, [](const Sample& s) { EXPECT_EQ(s.i32, 4); }},
};

INSTANTIATE_TEST_SUITE_P(Conversions, RecordReadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The values have to survive the trip through text: each must have a written form that reads back
// to the same value.
Sample filledSample() {
    Sample s;
    s.flag = true;
    s.i32 = -5;
    // Above the int32_t limit of 2147483647, so passing through a signed 32-bit number would show.
    s.u32 = 4000000000u;
    // This is -2^32, whose low 32 bits are all zero; cut to 32 bits it would come back as 0.
    s.i64 = -4294967296LL;
    // 1.5 here and -2.25 below are exact in binary, so comparing them for equality after the round
    // trip is sound.
    s.f = 1.5f;
    s.d = -2.25;
    s.text = "tëxt";
    s.ints = {1, -2};
    s.texts = {"a", ""};
    s.list = {{"r", 1}, {"s", 2}};
    s.fixed = {7, 8, 9};
    s.byName = {{"x", 1}};
    s.byNumber = {{0, true}, {3, false}};
    s.nested = {"n", 4};
    s.flagText = true;
    s.on = true;
    // 0x1 | 0x2 | 0x20, all of them bits with a name in kDownloadBits; a bit without a name would
    // have no text to be written as.
    s.mask = 0x23;
    // Has to be a code from kModes: 2 is written as "night" and found again under that name.
    s.mode = 2;
    s.number = 12;
    s.textInt = -3;
    s.textIntIfPresent = 8;
    s.stringOnly = "only";
    s.lenient = 6;
    s.rows = {{"row", 11}};
    s.deep = "d";
    return s;
}

TEST(RecordWrite, ReadBackEqualsWhatWasWritten) {
    const Sample original = filledSample();
    const Json written = json::toJson(original);
    Sample back;
    back.textIntIfPresent = 0;
    // Goes through real text, not just the Json value, so number formatting and the escaping of
    // "tëxt" are part of what is checked.
    ASSERT_EQ(json::read(Json::parse(json::dumpCompact(written)), back), ReadStatus::ok);
    EXPECT_TRUE(json::equalValues(original, back)) << json::dumpCompact(written);
}

// `Json j = record`, `get<Record>()` and `get_to` go through the same writer
// and reader as a direct call, lists of records included; a member of
// another kind keeps its value and nothing throws.
TEST(RecordWrite, TheLibrarysOwnConversionsAreTheWriterAndTheLenientReader) {
    const Sample original = filledSample();
    const Json viaLibrary = original;
    EXPECT_EQ(viaLibrary, json::toJson(original));
    const Sample back = Json::parse(json::dumpCompact(viaLibrary)).get<Sample>();
    EXPECT_TRUE(json::equalValues(original, back)) << json::dumpCompact(viaLibrary);

    // Read directly, the [2] would make the whole list refused. get() has no status to return, so
    // the bad member alone is skipped and the second row keeps its name and a default id.
    const auto rows = Json::parse(R"([{"name": "a", "id": 1}, {"name": "b", "id": [2]}])").get<std::vector<Row>>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "a");
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[1].name, "b");
    EXPECT_EQ(rows[1].id, 0);

    // `name` comes before `id` in the field list, so id becoming 9 proves that reading went on
    // past the unfit name. json::read would have stopped there.
    Row kept{"kept", 7};
    EXPECT_NO_THROW(Json::parse(R"({"name": ["no"], "id": 9})").get_to(kept));
    EXPECT_EQ(kept.name, "kept");
    EXPECT_EQ(kept.id, 9);
    // A value that is no object at all changes nothing, so both members stay as the previous step
    // left them.
    EXPECT_NO_THROW(Json("not a record").get_to(kept));
    EXPECT_EQ(kept.name, "kept");
    EXPECT_EQ(kept.id, 9);
}

TEST(RecordWrite, EqualityNoticesEachMember) {
    const Sample a = filledSample();
    Sample b = a;
    b.rows[0].id = 12;
    EXPECT_FALSE(json::equalValues(a, b));
    // Starts again from an equal copy, so that the next difference is the only one.
    b = a;
    // Key 3 is already present with false, so this changes a value and leaves the number of
    // entries the same.
    b.byNumber[3] = true;
    EXPECT_FALSE(json::equalValues(a, b));
    // Guards against a comparison that finds every pair different, which the two checks above
    // would accept.
    EXPECT_TRUE(json::equalValues(a, a));
}

TEST(RecordWrite, WritesEveryMemberInItsForm) {
    const Json j = json::toJson(filledSample());
    EXPECT_EQ(j.at("flagText"), "1");
    EXPECT_EQ(j.at("on"), "on");
    // 0x23 splits into 0x1, 0x2 and 0x20. 0x4 is not set, so "video_range" is missing from the
    // list.
    EXPECT_EQ(j.at("mask"), Json::parse(R"(["video","picture","thumbnail"])"));
    EXPECT_EQ(j.at("mode"), "night");
    // Number keys cannot be member names in JSON, so this map is written as a list of pairs, in
    // ascending key order.
    EXPECT_EQ(j.at("byNumber"), Json::parse("[[0,true],[3,false]]"));
    EXPECT_EQ(j.at("table"), Json::parse(R"([{"table__":{"id":11,"name":"row"}}])"));
    EXPECT_EQ(j.at("a").at("b"), "d");
}

// readConsuming needs a document it may change and moves texts out of it instead of copying them.
// The document cannot be read a second time for the same content.
TEST(RecordRead, ConsumingTakesTheTexts) {
    Json doc = Json::parse(R"({"text": "a long text that does not fit a small string", "texts": ["x"]})");
    Sample s;
    ASSERT_EQ(json::readConsuming(doc, s), ReadStatus::ok);
    EXPECT_EQ(s.text, "a long text that does not fit a small string");
    EXPECT_EQ(doc.at("text"), "");  // moved out
}

// "Stops" refers to the order of Sample's field list: flag, i32, u32. Nothing is rolled back, so
// after `refused` a record holds a mix of new and old values.
TEST(RecordRead, RefusalStopsAtTheRefusedMember) {
    Sample s;
    EXPECT_EQ(json::read(Json::parse(R"({"flag": true, "i32": "x", "u32": 3})"), s), ReadStatus::refused);
    EXPECT_TRUE(s.flag);   // read before the refusal
    EXPECT_EQ(s.u32, 0u);  // not reached
}

TEST(Dump, InvalidUtf8IsReplacedNotThrown) {
    Json j = Json::object();
    // The literal is split because a hex escape takes every hex digit that follows, and \xffb
    // would be read as one escape.
    j["name"] = std::string("a\xff" "b");
    std::string text;
    EXPECT_NO_THROW(text = json::dumpCompact(j));
    // The single bad byte turns into EF BF BD, the UTF-8 form of the replacement character U+FFFD,
    // while the letters around it stay.
    EXPECT_EQ(text, "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
