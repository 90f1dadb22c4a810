// The camelCase forms the device store keeps: member names and order as
// the record tables give them, the exact text of a new record, read-back of
// a filled record, and the reading rules that are not mechanical.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "business/device/alarm_audio_type_capability.h"
#include "business/device/channel_base_info.h"
#include "business/device/device_base_info.h"
#include "business/device/device_info_sqlite.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/device_store_cells.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/harddisk_capability_info.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/ipc_system_capability.h"
#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/device/json/stored_kinds.h"
#include "business/device/motor_capability.h"
#include "business/device/nvr_chm_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/speed_scale.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using json::ReadStatus;
using namespace kbusiness::device;

template <class T, class = void>
constexpr bool isCapabilityCell = false;
template <class T>
constexpr bool isCapabilityCell<T, std::void_t<decltype(CapabilityColumn<T>::value)>> = true;

std::string fixture(const std::string& name) {
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/device/fixtures/stored/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> fixtureLines(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(fixture(name));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A key table of a capability cell: one line per key in the writer's order,
// "key<TAB>JSON type<TAB>default as JSON".
struct TableRow {
    std::string key;
    std::string type;
    std::string defaultValue;
};

std::vector<TableRow> keyTable(const std::string& name) {
    std::vector<TableRow> rows;
    for (const std::string& line : fixtureLines(name + ".table")) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return rows;
}

bool haveTable(const std::string& name) {
    return std::ifstream(halvo::test::sourceDir() + "/tests/business/device/fixtures/stored/" + name + ".table").good();
}

// The member names in the order of the record's table: the key table of a
// capability cell, else the list of names.
std::vector<std::string> tableNames(const std::string& name) {
    if (!haveTable(name)) return fixtureLines(name + ".names");
    std::vector<std::string> names;
    for (const TableRow& row : keyTable(name)) names.push_back(row.key);
    return names;
}

// Whether a written value has the JSON type a table names.
bool hasTableType(const Json& v, const std::string& type) {
    auto all = [&](auto pred, size_t n) {
        if (!v.is_array() || (n && v.size() != n)) return false;
        for (const Json& e : v)
            if (!pred(e)) return false;
        return true;
    };
    auto isInt = [](const Json& e) { return e.is_number_integer() && !e.is_number_unsigned(); };
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_boolean();
    if (type == "integer") return isInt(v);
    if (type == "unsigned integer") return v.is_number_unsigned();
    if (type == "floating-point number") return v.is_number_float();
    if (type == "array of strings") return all([](const Json& e) { return e.is_string(); }, 0);
    if (type == "array of integers") return all(isInt, 0);
    if (type == "array of 12 integers") return all(isInt, 12);
    if (type == "array of 2 floating-point numbers") return all([](const Json& e) { return e.is_number_float(); }, 2);
    if (type == "array of [integer, boolean] pairs")
        return all([&](const Json& e) { return e.is_array() && e.size() == 2 && isInt(e[0]) && e[1].is_boolean(); }, 0);
    if (type == "object of integers") {
        if (!v.is_object()) return false;
        for (const auto& item : v.items())
            if (!isInt(item.value())) return false;
        return true;
    }
    ADD_FAILURE() << "unknown JSON type in a table: " << type;
    return false;
}

template <class T>
std::vector<std::string> descriptorNames() {
    std::vector<std::string> names;
    json::applyFields([&](const auto&... f) { (names.emplace_back(f.name), ...); }, json::RecordFields<T>::fields);
    return names;
}

// Sets every described member to a value other than its start value, by the
// member's type and stored kind.
template <class Conv, class M>
void fillValue(M& member, int seed) {
    if constexpr (std::is_same_v<Conv, json::WholeNumber64>) {
        member = 0x1234567890AB + seed;
    } else if constexpr (std::is_same_v<Conv, json::FlagByte>) {
        member = 1;
    } else if constexpr (std::is_same_v<Conv, json::Unsigned64>) {
        member = std::numeric_limits<uint64_t>::max();
    } else if constexpr (std::is_same_v<M, bool>) {
        member = !member;
    } else if constexpr (std::is_same_v<M, float>) {
        member = 0.1f * static_cast<float>(seed + 1);
    } else if constexpr (std::is_same_v<M, double>) {
        member = 0.1 * (seed + 1) + 1e-12;
    } else if constexpr (std::is_integral_v<M>) {
        member = static_cast<M>(std::is_signed_v<M> ? seed * 37 - 500 : seed * 37 + 3);
    } else if constexpr (std::is_same_v<M, std::string>) {
        member = "t" + std::to_string(seed) + " \xC3\xA9\"'\\";
    } else if constexpr (json::detail::IsArray<M>::value) {
        for (size_t i = 0; i < member.size(); ++i) fillValue<json::Auto>(member[i], seed + static_cast<int>(i));
    } else if constexpr (json::detail::IsVector<M>::value) {
        member.resize(3);
        for (size_t i = 0; i < member.size(); ++i) fillValue<json::Auto>(member[i], seed + static_cast<int>(i));
    } else if constexpr (json::detail::IsMap<M>::value) {
        typename M::key_type key{};
        typename M::mapped_type v{};
        fillValue<json::Auto>(key, seed);
        fillValue<json::Auto>(v, seed);
        member.emplace(key, v);
    } else {
        static_assert(json::isRecord<M>);
    }
}

template <class F>
struct ConvOfField;
template <class O, class M, class C>
struct ConvOfField<json::Field<O, M, C>> {
    using type = C;
};

template <class T>
T filled() {
    T record;
    int seed = 0;
    json::applyFields(
        [&](const auto&... f) {
            (fillValue<typename ConvOfField<std::decay_t<decltype(f)>>::type>(record.*f.member, seed++), ...);
        },
        json::RecordFields<T>::fields);
    return record;
}

template <class T>
class StoredForm : public ::testing::Test {};

template <class T, const char* Name>
struct Form {
    using Record = T;
    static constexpr const char* name = Name;
};

constexpr char kDeviceBaseInfo[] = "DeviceBaseInfo";
constexpr char kChannelBaseInfo[] = "ChannelBaseInfo";
constexpr char kNVRChm[] = "NVRChmCapability";
constexpr char kIPCSystem[] = "IPCSystemCapability";
constexpr char kHarddisk[] = "HarddiskCapabilityInfo";
constexpr char kSpeedScale[] = "SpeedScale";
constexpr char kFishEye[] = "FishEyeCapability";
constexpr char kAudio[] = "IPCAudioCapability";
constexpr char kImage[] = "ImageCapability";
constexpr char kMotor[] = "MotorCapability";
constexpr char kPTZ[] = "PTZCapability";
constexpr char kSmartDet[] = "SmartDetectionCapability";
constexpr char kModuleSpec[] = "DeviceModuleSpec";
constexpr char kAudioAlarm[] = "AlarmAudioTypeCapability";

using Forms = ::testing::Types<
    Form<DeviceBaseInfo, kDeviceBaseInfo>, Form<ChannelBaseInfo, kChannelBaseInfo>, Form<NVRChmCapability, kNVRChm>,
    Form<IPCSystemCapability, kIPCSystem>, Form<HarddiskCapabilityInfo, kHarddisk>, Form<SpeedScale, kSpeedScale>,
    Form<FishEyeCapability, kFishEye>, Form<IPCAudioCapability, kAudio>, Form<ImageCapability, kImage>,
    Form<MotorCapability, kMotor>, Form<PTZCapability, kPTZ>, Form<SmartDetectionCapability, kSmartDet>,
    Form<DeviceModuleSpec, kModuleSpec>, Form<AlarmAudioTypeCapability, kAudioAlarm>>;
TYPED_TEST_SUITE(StoredForm, Forms);

TYPED_TEST(StoredForm, MembersInTheOrderOfTheTable) {
    using T = typename TypeParam::Record;
    EXPECT_EQ(descriptorNames<T>(), tableNames(TypeParam::name));
}

// The JSON type and default of every key of a capability cell as its table
// gives them, and the text of a new record as Python's sorted compact dump of
// the table's keys and defaults.
TYPED_TEST(StoredForm, NewRecordHasTheTypesAndDefaultsOfTheTable) {
    using T = typename TypeParam::Record;
    if (!haveTable(TypeParam::name)) return;  // a form without a key table
    const std::vector<TableRow> table = keyTable(TypeParam::name);
    // The value as the writer makes it (a parsed text would give every
    // non-negative integer as unsigned).
    Json written;
    json::writeValue<json::Auto>(written, T());
    ASSERT_EQ(written.size(), table.size());
    std::string fromTable = "{";
    for (const TableRow& row : table) {
        SCOPED_TRACE(row.key);
        ASSERT_TRUE(written.contains(row.key));
        EXPECT_TRUE(hasTableType(written[row.key], row.type)) << written[row.key].dump() << " is not " << row.type;
        EXPECT_EQ(written[row.key], Json::parse(row.defaultValue));
        fromTable += (fromTable.size() > 1 ? "," : "") + Json(row.key).dump() + ":" + row.defaultValue;
    }
    fromTable += "}";
    if (!halvo::test::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    const auto sorted = halvo::test::runCommand(
        {"/usr/bin/python3", "-c",
         "import json,sys; print(json.dumps(json.load(sys.stdin), sort_keys=True, separators=(\",\",\":\"), "
         "ensure_ascii=False))"},
        fromTable);
    ASSERT_EQ(sorted.exitCode, 0) << sorted.err;
    EXPECT_EQ(cellText(T()) + "\n", sorted.out);
}

TYPED_TEST(StoredForm, NewRecordDumpsToTheFixture) {
    using T = typename TypeParam::Record;
    std::string expected = fixture(std::string(TypeParam::name) + ".default.json");
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(cellText(T()), expected);
}

TYPED_TEST(StoredForm, ReadBackEqualsWhatWasWritten) {
    using T = typename TypeParam::Record;
    const T record = filled<T>();
    ASSERT_FALSE(json::equalValues(record, T())) << "the filler changes the record";
    const std::string text = cellText(record);
    T back;
    ASSERT_TRUE(readCell(text, back)) << text;
    EXPECT_TRUE(json::equalValues(record, back)) << text;
    EXPECT_EQ(cellText(back), text) << "a second write gives the same text";

    // The JSON library's hooks called by name: the same object, and the same
    // record read back from it.
    Json hooked;
    to_json(hooked, record);
    EXPECT_EQ(json::dumpCompact(hooked), text);
    T fromHook;
    from_json(Json::parse(text), fromHook);
    EXPECT_TRUE(json::equalValues(record, fromHook)) << text;
}

// One reading rule: the cell text, whether it reads, and what it gives.
template <class T>
struct ReadCase {
    const char* text;
    bool reads;
    std::function<void(const T&)> check;
};

// A capability cell reads cleanly when no key is passed over and the text is
// of its shape; the other forms are read whole or not at all.
template <class T>
bool readsCleanly(const std::string& text, T& record) {
    if constexpr (isCapabilityCell<T>) {
        CellReadNote note;
        const bool use = readCapabilityCell(text, record, &note);
        return use && !note.unreadable && note.dropped.count == 0;
    } else {
        return readCell(text, record);
    }
}

template <class T>
void runCases(const std::vector<ReadCase<T>>& cases, T start = T()) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        T record = start;
        EXPECT_EQ(readsCleanly(c.text, record), c.reads);
        if (!c.reads) {
            EXPECT_TRUE(json::equalValues(record, start)) << "a refused cell changes nothing";
        }
        if (c.check) c.check(record);
    }
}

TEST(StoredFormRules, ChannelBaseInfo) {
    runCases<ChannelBaseInfo>({
        {"{}", true, [](const ChannelBaseInfo& r) { EXPECT_TRUE(r.hasPwd); }},
        {R"({"hasPwd": false})", true, [](const ChannelBaseInfo& r) { EXPECT_FALSE(r.hasPwd); }},
        {R"({"hasPwd": 0})", false, nullptr},
        {R"({"mac": 207060403200171})", true, [](const ChannelBaseInfo& r) { EXPECT_EQ(r.mac, 207060403200171.0); }},
        {R"({"mac": true})", false, nullptr},
        {R"({"mac": "BC:5F:F6:00:00:AB"})", false, nullptr},
        {R"({"vender": "3"})", false, nullptr},
        {R"({"connectPort": 8000})", true, [](const ChannelBaseInfo& r) { EXPECT_EQ(r.connectPort, "8000"); }},
        {R"({"state": 2.0})", true, [](const ChannelBaseInfo& r) { EXPECT_EQ(r.state, 2); }},
        {R"({"state": false})", false, nullptr},
        {R"({"channelType": false})", true, [](const ChannelBaseInfo& r) { EXPECT_EQ(r.channelType, 0); }},
        {R"({"isActive": 1})", false, nullptr},
        {R"({"name": []})", false, nullptr},
        {"not json", false, nullptr},
        {"[1]", false, nullptr},
    });
    EXPECT_EQ(cellText(ChannelBaseInfo()).rfind(
                  R"({"addedType":0,"alarmOnAtHome":false,"alarmOnOutDoor":false,"capability":"",)"
                  R"("channelNameForUI":"","channelQrcode":"","channelType":0,)",
                  0),
              0u);
}

TEST(StoredFormRules, SmallRecords) {
    runCases<HarddiskCapabilityInfo>({
        {R"({"supportModuleVersion": 3.7})", true,
         [](const HarddiskCapabilityInfo& r) { EXPECT_EQ(r.supportModuleVersion, 3); }},
        {R"({"supportHDExtend": "1"})", false, nullptr},
        {R"({"supportHDExtend": true})", true, [](const HarddiskCapabilityInfo& r) { EXPECT_EQ(r.supportHDExtend, 1); }},
    });
    runCases<SpeedScale>({
        {"{}", true, [](const SpeedScale& r) { EXPECT_EQ(r.numerator * 10 + r.denominator, 11); }},
        {R"({"numerator": 1})", true, [](const SpeedScale& r) { EXPECT_EQ(r.denominator, 1); }},
        {R"({"numerator": "2"})", false, nullptr},
        {R"({"denominator": true})", true, [](const SpeedScale& r) { EXPECT_EQ(r.denominator, 1); }},
    });
    runCases<NVRChmCapability>({
        {R"({"supportChannelActivation": null, "supportNewPwdRule": true})", true,
         [](const NVRChmCapability& r) {
             EXPECT_FALSE(r.supportChannelActivation);
             EXPECT_TRUE(r.supportNewPwdRule);
         }},
        {R"({"supportChannelActivation": 1})", false, nullptr},
    });
}

TEST(StoredFormRules, SpeedList) {
    using List = std::vector<SpeedScale>;
    EXPECT_EQ(cellText(List()), "[]");
    const List speeds = {{1, 2}, {1, 1}, {4, 1}};
    EXPECT_EQ(cellText(speeds),
              R"([{"denominator":2,"numerator":1},{"denominator":1,"numerator":1},{"denominator":1,"numerator":4}])");
    runCases<List>({
        {"[]", true, [](const List& l) { EXPECT_TRUE(l.empty()); }},
        {"[{}]", true, [](const List& l) { ASSERT_EQ(l.size(), 1u); EXPECT_EQ(l[0].numerator, 1); }},
        {"[2]", true, [](const List& l) { ASSERT_EQ(l.size(), 1u); EXPECT_EQ(l[0].denominator, 1); }},
        {R"({"numerator": 1})", false, nullptr},
        {"not json", false, nullptr},
    });
}

// Members a cell does not store: not written, and back at their defaults.
TEST(StoredFormRules, MembersOutsideTheTablesAreNotStored) {
    SmartDetectionCapability all;
    all.supportPirDet = all.supportDisassembleDet = all.supportFallingObjectDet = all.supportLingerDet = true;
    const std::string text = cellText(all);
    for (const char* hidden : {"supportPirDet", "supportDisassembleDet", "supportFallingObjectDet", "supportLingerDet"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    IPCAudioCapability audio;
    audio.speakerVolume = 40;
    const std::string audioText = cellText(audio);
    EXPECT_EQ(audioText.find("speakerVolume"), audioText.rfind("speakerVolume"));
    ImageCapability image;
    CellReadNote note;
    ASSERT_TRUE(readCapabilityCell(R"({"supportFocus":true})", image, &note));
    EXPECT_FALSE(image.supportFocus);
    DeviceModuleSpec spec;
    ASSERT_TRUE(readCapabilityCell(R"({"supportKORRIN":true,"supportKorrin":false})", spec, &note));
    EXPECT_TRUE(spec.supportKorrin) << "keys are matched exactly";
}

// The reading rules that are not mechanical, for every capability cell in
// one table: a cell text, how many keys the read passes over as missing, and
// pieces of the text the record read from it writes ("(empty)" when the
// cell counts as empty).
template <class T>
std::pair<size_t, std::string> readAndWriteBack(const std::string& text) {
    T record;
    CellReadNote note;
    if (!readCapabilityCell(text, record, &note)) return {note.dropped.count, "(empty)"};
    return {note.dropped.count, cellText(record)};
}

TEST(CapabilityCellRules, OneTable) {
    using Reader = std::pair<size_t, std::string> (*)(const std::string&);
    const std::map<std::string, Reader> cells = {
        {"ModuleSpec", &readAndWriteBack<DeviceModuleSpec>},
        {"MotorCap", &readAndWriteBack<MotorCapability>},
        {"AudioCap", &readAndWriteBack<IPCAudioCapability>},
        {"PTZCap", &readAndWriteBack<PTZCapability>},
        {"ImageCap", &readAndWriteBack<ImageCapability>},
        {"FishEyeCap", &readAndWriteBack<FishEyeCapability>},
        {"SmartDetCap", &readAndWriteBack<SmartDetectionCapability>},
        {"ScaleCap", &readAndWriteBack<std::vector<SpeedScale>>},
        {"AudioAlarmCap", &readAndWriteBack<AlarmAudioTypeCapability>},
    };
    struct Row {
        const char* cell;
        const char* text;
        size_t dropped;
        std::vector<std::string> shows;
    };
    const std::vector<Row> rows = {
        // Integers: a fraction cut toward zero, true is 1.
        {"ModuleSpec", R"({"maxChannelNum":3.9,"network":-3.9,"playback":true,"audio":false})", 0,
         {R"("maxChannelNum":3,)", R"("network":-3,)", R"("playback":1,)", R"("audio":0,)"}},
        {"ModuleSpec", R"({"privacyMaskApiVersion":-7})", 0, {R"("privacyMaskApiVersion":-7,)"}},
        // Texts from a boolean, an integer, a floating number.
        {"ModuleSpec", R"({"appVersion":true,"audioCommand":12,"playbackVersion":1.5,"heatMapVersion":false})", 0,
         {R"("appVersion":"1")", R"("audioCommand":"12")", R"("playbackVersion":"1.500000")",
          R"("heatMapVersion":"0")"}},
        {"ModuleSpec", R"({"sslCerVersion":-3})", 0, {R"("sslCerVersion":"-3")"}},
        // A repeated event keeps its first pair; pairs come out by key.
        {"ModuleSpec", R"({"supportEvents":[[5,true],[5,false],[2,false]]})", 0,
         {R"("supportEvents":[[2,false],[5,true]])"}},
        {"ModuleSpec", R"({"exStreams":{"sub":2.5,"third":true}})", 0, {R"("exStreams":{"sub":2,"third":1})"}},
        // Null and unknown keys keep the defaults.
        {"ModuleSpec", R"({"multiUser":null,"alarmScheduleMaxNum":null,"unknown":1})", 0,
         {R"("multiUser":true)", R"("alarmScheduleMaxNum":6)"}},
        // Values of the wrong kind count as missing; the other keys are read.
        {"ModuleSpec", R"({"led":1,"exStreams":[],"supportEvents":{},"vstrStreamSupportVersion":"1","motor":true})", 4,
         {R"("led":false)", R"("exStreams":{})", R"("supportEvents":[])", R"("vstrStreamSupportVersion":[])",
          R"("motor":true)"}},
        {"ModuleSpec", R"({"supportEvents":[[1,1]],"appVersion":{}})", 2, {R"("supportEvents":[])", R"("appVersion":"")"}},
        // Text of another shape reads as the defaults.
        {"ModuleSpec", "not json", 0, {R"("multiUser":true)"}},
        {"ModuleSpec", "[1,2]", 0, {R"("alarmScheduleMaxNum":6)"}},
        {"AudioCap", "{}", 0, {R"("nvrAudioCapabilityValue":15,)"}},
        {"AudioCap", R"({"nvrAudioCapabilityValue":18446744073709551615})", 0,
         {R"("nvrAudioCapabilityValue":18446744073709551615,)"}},
        {"AudioCap", R"({"nvrAudioCapabilityValue":7.9})", 0, {R"("nvrAudioCapabilityValue":7,)"}},
        {"AudioCap", R"({"nvrAudioCapabilityValue":true})", 1, {R"("nvrAudioCapabilityValue":15,)"}},
        {"AudioCap", R"({"nvrAudioCapabilityValue":7})", 0, {R"("nvrAudioCapabilityValue":7,)"}},
        {"AudioCap", R"({"micEncodeTypes":["g711",7,true,1.5]})", 0, {R"("micEncodeTypes":["g711","7","1","1.500000"])"}},
        {"AudioCap", R"({"micEncodeTypes":["g711",null],"vad":true})", 1, {R"("micEncodeTypes":[])", R"("vad":true)"}},
        // Floats widened to double when written; any number or a boolean read.
        {"FishEyeCap", R"({"circleCenterX":0.1,"radius":3,"circleCenterY":true,"topDisplayNum":2.9})", 0,
         {R"("circleCenterX":0.10000000149011612)", R"("radius":3.0)", R"("circleCenterY":1.0)",
          R"("topDisplayNum":2)"}},
        {"FishEyeCap", R"({"supportTopMode":1})", 1, {R"("supportTopMode":false)"}},
        {"FishEyeCap", R"({"radius":0.5})", 0, {R"("radius":0.5,)"}},
        // A list does not set its count: the count is a member of its own.
        {"FishEyeCap", R"({"topDisplayMode":[0,1,2]})", 0, {R"("topDisplayMode":[0,1,2],"topDisplayNum":0,)"}},
        {"FishEyeCap", "{}", 0, {R"({"centerCalibration":0,)", R"("invalidPixelRatio":0.0,)", R"("wallDisplayNum":0})"}},
        // Doubles take no booleans.
        {"MotorCap", R"({"distortionCorrectionK1":true,"overlapWidthPercent":25,"maxXSpeed":12.9})", 1,
         {R"("distortionCorrectionK1":0.0)", R"("overlapWidthPercent":25.0)", R"("maxXSpeed":12)"}},
        // Fixed arrays: at least their length, further elements ignored.
        {"PTZCap", R"({"pfPositionPanRange":[-180,180,5],"fSpeedPanMax":true})", 0,
         {R"("pfPositionPanRange":[-180.0,180.0])", R"("fSpeedPanMax":1.0)"}},
        {"PTZCap", R"({"pfPositionPanRange":[10],"pfPositionTiltRange":10,"piParkSupportList":[1,2]})", 3,
         {R"("pfPositionPanRange":[0.0,0.0])", R"("pfPositionTiltRange":[0.0,0.0])",
          R"("piParkSupportList":[0,0,0,0,0,0,0,0,0,0,0,0])"}},
        {"PTZCap", R"({"piPlanSupportList":[1,2,3,4,5,6,7,8,9,10,11,12,13],"pfZoomMultipleRange":null})", 0,
         {R"("piPlanSupportList":[1,2,3,4,5,6,7,8,9,10,11,12])", R"("pfZoomMultipleRange":[0.0,0.0])"}},
        {"PTZCap", R"({"pfPositionZoomRange":[true,1],"pictureNum":true})", 0,
         {R"("pfPositionZoomRange":[1.0,1.0])", R"("pictureNum":1,)"}},
        {"PTZCap", R"({"overlapWidthPercent":true,"pfAppZoomMultipleRange":[1,2]})", 1,
         {R"("overlapWidthPercent":0.0)"}},
        {"ImageCap", R"({"supplementLampTypeList":["ir",2],"clearLicence":1,"supportFocus":true})", 1,
         {R"("supplementLampTypeList":["ir","2"])", R"("clearLicence":false)"}},
        {"SmartDetCap", R"({"supportId":true,"supportPirDet":true})", 0, {R"({"supportAbandonandTakenDet":false,)",
                                                                          R"("supportId":true,)"}},
        {"AudioAlarmCap", R"({"alarmAudioTypes":[1,2.5,true],"alarmAudioTypeNum":"3"})", 1,
         {R"("alarmAudioTypes":[1,2,1])", R"("alarmAudioTypeNum":0)"}},
        // The speed list: elements start at 1/1; a cell that is no array is empty.
        {"ScaleCap", "[]", 0, {"[]"}},
        {"ScaleCap", R"([{},2,null])", 0,
         {R"([{"denominator":1,"numerator":1},{"denominator":1,"numerator":1},{"denominator":1,"numerator":1}])"}},
        {"ScaleCap", R"([{"numerator":"x","denominator":4}])", 1, {R"([{"denominator":4,"numerator":1}])"}},
        {"ScaleCap", R"({"numerator":1})", 0, {"(empty)"}},
        {"ScaleCap", "not json", 0, {"(empty)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cell) + " " + row.text);
        const auto [dropped, text] = cells.at(row.cell)(row.text);
        EXPECT_EQ(dropped, row.dropped);
        for (const std::string& piece : row.shows) EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
    }
}

// Text that is not valid UTF-8 is written with U+FFFD in place of each bad
// byte, so a cell is always valid JSON.
TEST(CapabilityCellRules, InvalidUtf8IsReplacedWhenWritten) {
    DeviceModuleSpec spec;
    spec.appVersion = "v\xFF" "1";
    spec.vstrP2PSupportVersion = {"\xC3"};
    const std::string text = cellText(spec);
    EXPECT_NE(text.find("\"appVersion\":\"v\xEF\xBF\xBD" "1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"vstrP2PSupportVersion\":[\"\xEF\xBF\xBD\"]"), std::string::npos) << text;
    DeviceModuleSpec back;
    CellReadNote note;
    ASSERT_TRUE(readCapabilityCell(text, back, &note));
    EXPECT_FALSE(note.unreadable);
    EXPECT_EQ(back.appVersion, "v\xEF\xBF\xBD" "1");
}

}  // namespace
