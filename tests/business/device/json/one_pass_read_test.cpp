// The one-pass reading of a reply against the whole reading (the reply
// parsed into its document, then the document read): wherever the one pass
// answers, its code and record are the whole reading's; where the two could
// differ it leaves the reply to the whole reading.

#include "business/device/json/one_pass_read.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace json = kbusiness::device::json;
using kbusiness::device::kReplyNotJson;

// Feeds each reply to two readers, readReplyInOnePass and the document route wrapped by readWhole,
// and requires equal codes and records whenever the first one answers. compareReadings does the
// work: it starts both readers from equal records and also checks that an unanswered reply leaves
// the record as it was. The table from cases() drives it with fixed replies, and the last test
// drives it with random mutations of the answered ones. The field lists of the record types and
// the rules from renamer() have to fit the member names in those texts.
struct Inner {
    std::string a;
    int32_t b = 0;
    static constexpr auto fields = json::fieldList(json::field("a", &Inner::a), json::field("b", &Inner::b));
};

struct Row {
    std::string id;
    std::string name;
    int32_t online = 0;
    std::vector<std::string> list;
    Inner inner;
    static constexpr auto fields =
        json::fieldList(json::field("id", &Row::id), json::field("name", &Row::name),
                        json::field("online", &Row::online), json::field("list", &Row::list),
                        json::field("inner", &Row::inner));
};

// Every kind of field: texts, numbers, records, rows, lists (of texts, of
// numbers, of lists, of records), maps, a fixed array, named converters, a
// path of its own and a member that several paths start from.
struct Reply {
    int32_t errorCode = 0;
    std::vector<Row> rows;
    Inner inner;
    Inner main;
    Inner minor;
    // Takes scalars as well as strings, so -12 and true are answered for it, while `only` refuses
    // the number 1 (RefusedStringOnly).
    std::string text;
    std::string only;
    double real = 0;
    bool flag = false;
    bool one = false;
    int32_t count = 0;
    std::map<std::string, int32_t> named;
    // Two places for the three numbers of [5,6,7]: the first two are taken and the 7 is left out.
    std::array<int32_t, 2> pair{};
    std::vector<std::string> modes;
    std::vector<int32_t> numbers;
    std::vector<std::vector<std::string>> grid;
    std::vector<Inner> items;
    Inner section;
    // `main` and `minor` share the path head "video", so one video object fills both, and a second
    // one makes the one pass leave the reply (PathHeadTwice). "chn_info__" is the row key looked
    // for in each element of chn_info; the texts spell it chn_info_1 or chn_info_12, and the table
    // rule in renamer() links the two.
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &Reply::errorCode), json::rows("chn_info", "chn_info__", &Reply::rows),
        json::field("inner", &Reply::inner), json::fieldAt({"video", "main"}, &Reply::main),
        json::fieldAt({"video", "minor"}, &Reply::minor), json::field("text", &Reply::text),
        json::field<json::StringOnly>("only", &Reply::only), json::field("real", &Reply::real),
        json::field("flag", &Reply::flag), json::field<json::FlagText>("one", &Reply::one),
        json::field<json::TextInt>("count", &Reply::count), json::field("named", &Reply::named),
        json::field("pair", &Reply::pair), json::field("modes", &Reply::modes),
        json::field("numbers", &Reply::numbers), json::field("grid", &Reply::grid),
        json::field("items", &Reply::items), json::fieldAt({"section", "capability"}, &Reply::section));
};

// Two names filling one member: the whole reading fills it in the order of
// the names, whatever the order of the text.
struct Aliased {
    std::string value;
    static constexpr auto fields =
        json::fieldList(json::field("new_name", &Aliased::value), json::field("old_name", &Aliased::value));
};

// The starting record for both readings. Its marks differ from the defaults, so three outcomes can
// be told apart: for `text`, "kept" means not touched, "" means reset, and anything else was read.
// The lists start filled for the same reason: "modes":[] has to empty the list, while "modes":null
// has to leave "kept" in it.
Reply sentinel() {
    Reply r;
    r.inner.a = "kept";
    r.text = "kept";
    r.count = 7;
    r.rows.resize(1);
    r.modes = {"kept"};
    r.numbers = {7};
    r.items.resize(2);
    r.section.a = "kept";
    return r;
}

// The section rule lets chn2_main be read as main, and the table rule covers the numbered
// chn_info_ names. Two different names in the text can therefore end on one member, as chn_info_1
// and chn_info_2 in one element do.
json::MemberRenamer renamer() {
    json::MemberRenamer r;
    r.addSection("chn2_main", "main");
    r.addTable("chn_info_");
    return r;
}

// The reference answer. A nonzero code from loading is returned before commitReply runs, so the
// record is then still the caller's.
template <class Record>
int readWhole(const std::string& text, const json::MemberRenamer& rules, Record& record) {
    json::ReplyDocument document;
    const int code = json::loadNormalisedReply(0, text, rules, document);
    return code != 0 ? code : json::commitReply(document, record);
}

// Used in failure messages only; the streamed part of an EXPECT is evaluated just when the check
// fails, so passing runs do not pay for the dump.
std::string dumped(const Reply& r) { return json::dumpCompact(json::toJson(r)); }

// Reads `text` both ways from the sentinel; when the one pass answers, its
// answer must be the whole reading's. Returns whether it answered and the
// whole reading's code.
std::pair<bool, int> compareReadings(const std::string& text) {
    const json::MemberRenamer rules = renamer();
    Reply once = sentinel();
    const std::optional<int> onePass = json::readReplyInOnePass(text, rules, once);
    Reply whole = sentinel();
    const int code = readWhole(text, rules, whole);
    // An empty optional means the reply was left, which is different from an answer of 0. Only an
    // answer is held against the whole reading's code and record.
    if (onePass) {
        EXPECT_EQ(*onePass, code) << text;
        EXPECT_TRUE(json::equalValues(once, whole)) << text << "\none pass: " << dumped(once)
                                                    << "\nwhole:    " << dumped(whole);
    } else {
        // The caller goes on to read the same record the whole way, so a half-filled record here
        // would mix two readings.
        EXPECT_TRUE(json::equalValues(once, sentinel())) << "a reply left to the whole reading changed the record";
    }
    // A record just made: the same answer as one held from a default record,
    // and the default state again whenever the reading does not keep it.
    Reply fresh;
    // The FreshRecord tag tells the reader that the record is still in its default state. `held`
    // starts from the same default without the tag, so the tag may change how the work is done but
    // not the answer or the record.
    const std::optional<int> freshPass = json::readReplyInOnePass(text, rules, fresh, json::FreshRecord{});
    Reply held;
    const std::optional<int> heldPass = json::readReplyInOnePass(text, rules, held);
    EXPECT_EQ(freshPass, heldPass) << text;
    EXPECT_TRUE(json::equalValues(fresh, held)) << text << "\nfresh: " << dumped(fresh) << "\nheld:  " << dumped(held);
    // True for a reply left unanswered as well as for an answer with a nonzero code. DeviceError,
    // for example, answers -40209, and the fresh record must then equal Reply() although the text
    // holds "text":"x".
    if (freshPass != std::optional<int>(0)) {
        EXPECT_TRUE(json::equalValues(fresh, Reply())) << "a reading not kept left a fresh record changed";
    }
    return {onePass.has_value(), code};
}

struct Case {
    const char* name;
    // A std::string, since some texts are built at run time (longListOfTexts, kNested).
    std::string text;
    // False together with code 0 is a valid pair: the reply is readable, but the one pass leaves
    // it, as with "text" given twice.
    bool answered;  // the one pass answers
    int code;       // the whole reading's code
};

// The second row holds "chn_info_7" as a value, where the renaming of member names has no
// business, and it gives 2.9 for an int32_t, which is cut to 2.
const std::string kRows =
    R"({"error_code":0,"chn_info":[{"chn_info_1":{"id":"1","name":"Gate","online":1,"list":["a",2,true]}},)"
    R"({"chn_info_12":{"id":"12","name":"chn_info_7","inner":{"a":"x","b":2.9}}}]})";

// Inside the object of the TooDeep case this makes 71 levels, which the whole reading refuses.
const std::string kDeep = std::string(70, '[') + std::string(70, ']');
// With the object around it this makes 61 levels, which both readings still accept.
const std::string kNested = std::string(60, '[') + std::string(60, ']');

// Ten thousand texts, every third one too long for a string's own buffer.
std::string longListOfTexts() {
    // Texts 0, 3, 6 and so on are the long ones: the list starts "a mode past the short form 0",
    // "mode 1", "mode 2". Strings that own heap memory and strings that do not thus lie side by
    // side while the list grows.
    std::string list = R"({"modes":[)";
    for (int i = 0; i < 10000; ++i) {
        // No comma before the first text, since a leading comma would make the list invalid JSON.
        if (i > 0) list += ',';
        list += '"' + std::string(i % 3 ? "mode " : "a mode past the short form ") + std::to_string(i) + '"';
    }
    return list + "]}";
}

// The rows fall into three groups. Answered replies come with code 0 or the device's own code.
// Left replies with code 0 are ones the whole reading accepts: repeated names, a byte order mark,
// a top-level array, or a number such as 12345678901234567890, which is past the int64_t limit of
// 9223372036854775807. Left replies with kReplyNotJson are broken JSON or hold a value that a
// field refuses; the one pass gives no verdict of its own on them.
std::vector<Case> cases() {
    // When a row is added, `answered` decides more than this table's check: the fuzz test below
    // takes its starting texts from the answered rows.
    return {
        {"NumberedRows", kRows, true, 0},
        {"RowsThatAreNotObjectsOrLackTheirRowAreDefault",
         R"({"chn_info":[1,null,{},{"chn_info_3":null},{"other":{"id":"9"}},{"chn_info_4":"x"},[]]})", true, 0},
        {"EmptyRowList", R"({"chn_info":[]})", true, 0},
        {"EscapesInNamesAndTexts",
         R"({"t\u0065xt":"a\"b\\c\/d\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00","chn\u005finfo":[{"chn_info\u005f2":{"id":"\u0031"}}]})",
         true, 0},
        {"Utf8Texts", "{\"text\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"only\":\"\xed\x9f\xbf\"}", true, 0},
        {"ScalarsIntoTexts", R"({"text":-12,"only":"s","inner":{"a":1.5}})", true, 0},
        {"BoolIntoText", R"({"text":true,"inner":{"a":false}})", true, 0},
        {"FloatsAndLimits", R"({"real":-1.25e-3,"inner":{"b":-9223372036854775},"count":"  42x"})", true, 0},
        {"ConvertersAndBuiltMembers",
         R"({"one":1,"count":17,"named":{"b":2,"a":1},"pair":[5,6,7],"flag":true,"video":{"main":{"a":"m"},"minor":{"b":3}}})",
         true, 0},
        {"SectionsRenamed", R"({"video":{"main":{"a":"first"},"chn2_main":{"a":"second"}}})", true, 0},
        {"NullMembersKeepTheirValues", R"({"inner":null,"text":null,"chn_info":null,"video":null})", true, 0},
        {"RecordFromAnotherKindReadsNothing", R"({"inner":[1,2],"video":"x"})", true, 0},
        {"UnreadMembersOfEveryKindPassedOver",
         R"({"x":{"y":[1,-0,0.5,"s",true,false,null,{"z":{}}]},"w":"\u00e9","v":1E+2,"chn_info_5":{}})", true, 0},
        {"WhiteSpaceEverywhere", " \t\r\n{ \"text\" : \"a\" , \"chn_info\" : [ { \"chn_info_1\" : { } } ] } \n",
         true, 0},
        {"NestedToTheBound", R"({"x":)" + kNested + "}", true, 0},
        {"Lists",
         R"({"modes":["auto","d\u00e9j\u00e0",""],"numbers":[1,-2,3.9,true],"grid":[["a"],[],["b",1]],)"
         R"("items":[{"a":"x"},1,null,[],{"b":2,"c":[null]}]})",
         true, 0},
        {"EmptyLists", R"({"modes":[],"numbers":[],"grid":[],"items":[]})", true, 0},
        {"ScalarsInAListOfTexts", R"({"modes":[1,-0,2.5,1e2,true,false,"x"]})", true, 0},
        {"NullListKeepsItsValue", R"({"modes":null,"items":null})", true, 0},
        {"LongListOfTexts", longListOfTexts(), true, 0},
        {"Path", R"({"section":{"other":[1,{"capability":2}],"capability":{"b":3,"a":"s"}}})", true, 0},
        {"PathStepMissingOrNull", R"({"section":{"capability":null,"x":1}})", true, 0},
        {"PathThroughAnotherKind", R"({"section":[{"capability":{"a":"x"}}]})", true, 0},
        {"PathEndOfAnotherKind", R"({"section":{"capability":["a"]}})", true, 0},
        {"DeviceError", R"({"error_code":-40209,"text":"x"})", true, -40209},
        {"FractionalErrorCode", R"({"error_code":-1.9})", true, -1},
        // The record's own error code field refuses these too; the whole
        // reading answers before it reads any member.
        {"TextErrorCode", R"({"error_code":"0","text":"x"})", false, kReplyNotJson},
        {"ObjectErrorCode", R"({"error_code":{"a":1}})", false, kReplyNotJson},
        {"NullErrorCode", R"({"error_code":null,"text":"x"})", true, 0},
        {"ErrorCodeTwiceIsLeftToTheWholeReading", R"({"error_code":1,"error_code":0})", false, 0},
        {"MemberTwiceKeepsTheLast", R"({"text":"a","text":"b"})", false, 0},
        {"MemberTwiceOnceNull", R"({"text":"a","text":null})", false, 0},
        {"TwoRowsInOneElementKeepTheLast", R"({"chn_info":[{"chn_info_1":{"id":"a"},"chn_info_2":{"id":"b"}}]})",
         false, 0},
        {"PathHeadTwice", R"({"video":{"chn2_main":{"a":"x"}},"video":{}})", false, 0},
        {"ListTwice", R"({"modes":["a"],"modes":["b"]})", false, 0},
        {"RecordOfAListTwiceKeepsTheLast", R"({"items":[{"a":"x","a":"y"}]})", false, 0},
        {"PathStepTwice", R"({"section":{"capability":{"a":"x"},"capability":{"b":1}}})", false, 0},
        {"RefusedMember", R"({"text":"x","inner":{"b":"fast"}})", false, kReplyNotJson},
        {"NullInAListOfTexts", R"({"modes":["a",null]})", false, kReplyNotJson},
        {"ListInAListOfTexts", R"({"modes":["a",["b"]]})", false, kReplyNotJson},
        {"ObjectInAListOfTexts", R"({"modes":[{"a":"b"}]})", false, kReplyNotJson},
        {"TextInAListOfNumbers", R"({"numbers":[1,"2"]})", false, kReplyNotJson},
        {"NullInANestedList", R"({"grid":[["a"],null]})", false, kReplyNotJson},
        {"ListFromAText", R"({"modes":"auto"})", false, kReplyNotJson},
        {"RefusedInAListOfRecords", R"({"items":[{"a":"x"},{"b":"fast"}]})", false, kReplyNotJson},
        {"RefusedAtTheEndOfAPath", R"({"section":{"capability":{"b":[]}}})", false, kReplyNotJson},
        {"LongNumberInAList", R"({"modes":["a",12345678901234567890]})", false, 0},
        {"TooDeepInAList", R"({"grid":)" + kDeep + "}", false, kReplyNotJson},
        {"ListCutShort", R"({"modes":["a","b")", false, kReplyNotJson},
        {"ListWithATrailingComma", R"({"modes":["a",]})", false, kReplyNotJson},
        {"RefusedRowList", R"({"chn_info":{"chn_info_1":{}}})", false, kReplyNotJson},
        {"RefusedStringOnly", R"({"only":1})", false, kReplyNotJson},
        {"NotAnObject", "[1,2]", false, 0},
        {"ByteOrderMark", "\xef\xbb\xbf{\"text\":\"x\"}", false, 0},
        {"LongInteger", R"({"text":12345678901234567890})", false, 0},
        {"NumberPastADouble", R"({"text":1e999})", false, kReplyNotJson},
        {"NumberBelowADouble", R"({"real":1e-400})", false, 0},
        {"TooDeep", R"({"x":)" + kDeep + "}", false, kReplyNotJson},
        {"LeadingZero", R"({"text":01})", false, kReplyNotJson},
        {"LoneSurrogate", R"({"text":"\ud800"})", false, kReplyNotJson},
        {"LowSurrogateFirst", R"({"text":"\udc00\ud800"})", false, kReplyNotJson},
        {"BadEscape", R"({"text":"\x"})", false, kReplyNotJson},
        {"ControlCharacter", "{\"text\":\"a\tb\"}", false, kReplyNotJson},
        {"Overlong", "{\"text\":\"\xc0\xaf\"}", false, kReplyNotJson},
        {"EncodedSurrogate", "{\"text\":\"\xed\xa0\x80\"}", false, kReplyNotJson},
        {"PastTheLastCodePoint", "{\"text\":\"\xf4\x90\x80\x80\"}", false, kReplyNotJson},
        {"CutShort", "{\"text\":\"a", false, kReplyNotJson},
        {"CutInAName", "{\"te", false, kReplyNotJson},
        {"TrailingText", R"({"text":"a"} x)", false, kReplyNotJson},
        {"TrailingComma", R"({"text":"a",})", false, kReplyNotJson},
        {"MissingColon", R"({"text" "a"})", false, kReplyNotJson},
        {"BareWord", R"({"text":nul})", false, kReplyNotJson},
        {"Empty", "", false, kReplyNotJson},
    };
}

class OnePassReadTest : public ::testing::TestWithParam<Case> {};

// compareReadings alone would also pass if the one pass left every reply. Checking `answered` pins
// down which replies take the short way.
TEST_P(OnePassReadTest, AnswersAsTheWholeReadingOrLeavesItTheReply) {
    const Case& c = GetParam();
    const auto [answered, code] = compareReadings(c.text);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(code, c.code);
}

// gtest needs these names to be unique and made of letters, digits and underscores, so a Case name
// cannot hold spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Replies, OnePassReadTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The second text holds just one of the two names and is left as well: what decides is the
// record's field list, not what the reply contains.
TEST(OnePassRead, TwoNamesOnOneMemberAreLeftToTheWholeReading) {
    const json::MemberRenamer none;
    for (const std::string text : {R"({"old_name":"old","new_name":"new"})", R"({"new_name":"new"})"}) {
        Aliased once;
        EXPECT_FALSE(json::readReplyInOnePass(text, none, once).has_value()) << text;
        EXPECT_EQ(once.value, "");
    }
    // Fields are read in list order, new_name and then old_name, so "old" is written last and
    // stays. A reader following the order of this text would end with "new".
    Aliased whole;
    EXPECT_EQ(readWhole(R"({"old_name":"old","new_name":"new"})", none, whole), 0);
    EXPECT_EQ(whole.value, "old");
}

TEST(OnePassRead, TheNormalisedReadGivesTheSameRecordEitherWay) {
    // Through the entry point every reply reader uses, and through the one
    // that always reads the whole way (a body in fragments).
    const json::MemberRenamer rules = renamer();
    // The temporary vector lives as long as the loop, which keeps the string_views into c.text
    // valid.
    for (const Case& c : cases()) {
        Reply viaText = sentinel();
        const int textCode = json::parseNormalisedBody(viaText, 0, std::string_view(c.text), rules);
        Reply viaFragments = sentinel();
        const json::TextFragments fragments({std::string_view(c.text)});
        const int fragmentCode = json::parseNormalisedBody(viaFragments, 0, fragments, rules);
        // Codes and records are compared for refused replies too, so both entry points must leave
        // the same record behind after a failure.
        EXPECT_EQ(textCode, fragmentCode) << c.name;
        EXPECT_TRUE(json::equalValues(viaText, viaFragments)) << c.name;
    }
}

// Random mutations of replies (the reader fuzz run's): every answer of the
// one pass is the whole reading's, and it answers for a good share of them.
TEST(OnePassRead, MutatedRepliesReadAsTheWholeReadingReadsThem) {
    const uint32_t seed = halvo::test::testSeed();
    // The seed fixes the whole sequence of mutations, so the printed number is what a failing run
    // needs to be repeated.
    std::printf("one pass read seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::vector<Case> all = cases();
    std::vector<std::string> seeds;
    // Answered texts are all valid JSON, which mutateStructure relies on when it parses its
    // starting text. The pool must not be empty, as its size is used as a divisor below.
    for (const Case& c : all)
        if (c.answered) seeds.push_back(c.text);
    // Besides the field names the list holds chn2_main, its target main, and the row key itself,
    // so made-up objects can collide after renaming.
    const replyfuzz::Vocabulary words{seeds,
                                      {"id", "name", "online", "list", "inner", "a", "b", "text", "only", "real",
                                       "flag", "one", "count", "named", "pair", "video", "main", "minor", "chn2_main",
                                       "chn_info", "chn_info__", "error_code", "modes", "numbers", "grid",
                                       "items", "section", "capability"},
                                      "chn_info_"};
    constexpr int kInputs = 20000;
    int answered = 0;
    int answeredWithLists = 0;  // answered replies that hold a list the record reads
    for (int i = 0; i < kInputs; ++i) {
        const std::string& from = seeds[rng() % seeds.size()];
        const std::string text =
            rng() % 2 ? replyfuzz::mutate(rng, from, words) : replyfuzz::mutateStructure(rng, from, words);
        if (compareReadings(text).first) {
            ++answered;
            // Looks for the name, colon and bracket with nothing between them, as compact text has
            // them. The break counts a reply once even if it holds several lists.
            for (const char* list : {"\"modes\":[", "\"numbers\":[", "\"grid\":[", "\"items\":["}) {
                if (text.find(list) != std::string::npos) {
                    ++answeredWithLists;
                    break;
                }
            }
        }
        // Stops at the first mismatch. The counts are then low, so the two floors below may fail
        // as well; the earlier failure is the one to read.
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("one pass read: %d of %d mutated replies answered, %d of them with lists\n", answered, kInputs,
                answeredWithLists);
    // The floors are 2000 and 200 of 20000 replies. Without them a one pass that left nearly
    // everything would pass this test unnoticed.
    EXPECT_GT(answered, kInputs / 10);
    EXPECT_GT(answeredWithLists, kInputs / 100);
}

}  // namespace
