// The camelCase forms the device store keeps: member names and order as
// the record tables give them, the exact text of a new record, read-back of
// a filled record, and the reading rules that are not mechanical.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "business/device/alarm_audio_type_capability.h"
#include "business/device/channel_base_info.h"
#include "business/device/device_base_info.h"
#include "business/device/device_module_spec.h"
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
#include "tests/support/test_paths.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using json::ReadStatus;
using namespace kbusiness::device;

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

template <class T>
std::vector<std::string> descriptorNames() {
    std::vector<std::string> names;
    std::apply([&](const auto&... f) { (names.emplace_back(f.name), ...); }, json::RecordFields<T>::fields);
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
        member = -1;  // the largest unsigned 64-bit value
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
    std::apply(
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
    EXPECT_EQ(descriptorNames<T>(), fixtureLines(std::string(TypeParam::name) + ".names"));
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
}

// One reading rule: the cell text, whether it reads, and what it gives.
template <class T>
struct ReadCase {
    const char* text;
    bool reads;
    std::function<void(const T&)> check;
};

template <class T>
void runCases(const std::vector<ReadCase<T>>& cases, T start = T()) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        T record = start;
        EXPECT_EQ(readCell(c.text, record), c.reads);
        if (!c.reads) EXPECT_TRUE(json::equalValues(record, start)) << "a refused cell changes nothing";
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

TEST(StoredFormRules, FishEyeAudioImage) {
    FishEyeCapability fish;
    fish.radius = 0.5f;
    fish.circleCenterX = 0.1f;
    fish.circleCenterY = 3.0f;
    const std::string text = cellText(fish);
    EXPECT_NE(text.find(R"("radius":0.5)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("circleCenterX":0.10000000149011612)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("circleCenterY":3.0)"), std::string::npos) << text;
    FishEyeCapability back;
    ASSERT_TRUE(readCell(text, back));
    EXPECT_EQ(back.circleCenterX, 0.1f);

    runCases<FishEyeCapability>({
        {R"({"topDisplayMode": [0, 1, 2]})", true,
         [](const FishEyeCapability& r) {
             EXPECT_EQ(r.topDisplayMode, (std::vector<int32_t>{0, 1, 2}));
             EXPECT_EQ(r.topDisplayNum, 0);
         }},
        {R"({"radius": 3, "topDisplayNum": 2.9})", true,
         [](const FishEyeCapability& r) {
             EXPECT_EQ(r.radius, 3.0f);
             EXPECT_EQ(r.topDisplayNum, 2);
         }},
        {R"({"radius": true, "topDisplayNum": true})", true,
         [](const FishEyeCapability& r) {
             EXPECT_EQ(r.radius, 1.0f);
             EXPECT_EQ(r.topDisplayNum, 1);
         }},
        {R"({"supportTopMode": 1})", false, nullptr},
    });
    runCases<IPCAudioCapability>({
        {"{}", true, [](const IPCAudioCapability& r) { EXPECT_EQ(r.nvrAudioCapabilityValue, 15); }},
        {R"({"nvrAudioCapabilityValue": true})", false, nullptr},
        {R"({"nvrAudioCapabilityValue": 7})", true,
         [](const IPCAudioCapability& r) { EXPECT_EQ(r.nvrAudioCapabilityValue, 7); }},
        {R"({"micEncodeTypes": ["g711", 7, true, 1.5]})", true,
         [](const IPCAudioCapability& r) {
             EXPECT_EQ(r.micEncodeTypes, (std::vector<std::string>{"g711", "7", "1", "1.500000"}));
         }},
        {R"({"micEncodeTypes": ["g711", null]})", false, nullptr},
    });
    IPCAudioCapability audio;
    audio.speakerVolume = 40;
    const std::string audioText = cellText(audio);
    EXPECT_EQ(audioText.find("speakerVolume"), audioText.rfind("speakerVolume"));
    runCases<ImageCapability>({
        {R"({"supplementLampTypeList": ["ir", 2]})", true,
         [](const ImageCapability& r) {
             EXPECT_EQ(r.supplementLampTypeList, (std::vector<std::string>{"ir", "2"}));
         }},
        {R"({"clearLicence": 1})", false, nullptr},
        {R"({"supportFocus": true})", true, [](const ImageCapability& r) { EXPECT_FALSE(r.supportFocus); }},
    });
}

TEST(StoredFormRules, MotorPtzSmartDetection) {
    runCases<PTZCapability>({
        {"{}", true, [](const PTZCapability& r) { EXPECT_TRUE(json::equalValues(r, PTZCapability())); }},
        {R"({"pfPositionPanRange": [-180, 180, 5]})", true,
         [](const PTZCapability& r) {
             EXPECT_EQ(r.pfPositionPanRange[0], -180.0f);
             EXPECT_EQ(r.pfPositionPanRange[1], 180.0f);
         }},
        {R"({"pfPositionPanRange": [10]})", false, nullptr},
        {R"({"pfPositionPanRange": 10})", false, nullptr},
        {R"({"pfPositionPanRange": null})", true,
         [](const PTZCapability& r) { EXPECT_EQ(r.pfPositionPanRange[1], 0.0f); }},
        {R"({"piParkSupportList": [1, 2]})", false, nullptr},
        {R"({"piParkSupportList": [1,2,3,4,5,6,7,8,9,10,11,12,13]})", true,
         [](const PTZCapability& r) { EXPECT_EQ(r.piParkSupportList[11], 12); }},
        {R"({"pfPositionZoomRange": [true, 1]})", true,
         [](const PTZCapability& r) {
             EXPECT_EQ(r.pfPositionZoomRange[0], 1.0f);
             EXPECT_EQ(r.pfPositionZoomRange[1], 1.0f);
         }},
        {R"({"overlapWidthPercent": true})", false, nullptr},
        {R"({"overlapWidthPercent": 25, "pictureNum": true, "fSpeedPanMax": true})", true,
         [](const PTZCapability& r) {
             EXPECT_EQ(r.overlapWidthPercent, 25.0);
             EXPECT_EQ(r.pictureNum, 1);
             EXPECT_EQ(r.fSpeedPanMax, 1.0f);
         }},
        {R"({"pfAppZoomMultipleRange": [1, 2]})", true,
         [](const PTZCapability& r) { EXPECT_EQ(r.pfAppZoomMultipleRange[1], 0.0f); }},
    });
    runCases<MotorCapability>({
        {R"({"maxXSpeed": 12.9})", true, [](const MotorCapability& r) { EXPECT_EQ(r.maxXSpeed, 12); }},
        {R"({"distortionCorrectionK1": true})", false, nullptr},
    });
    SmartDetectionCapability all;
    all.supportPirDet = all.supportDisassembleDet = all.supportFallingObjectDet = all.supportLingerDet = true;
    const std::string text = cellText(all);
    for (const char* hidden : {"supportPirDet", "supportDisassembleDet", "supportFallingObjectDet", "supportLingerDet"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    runCases<SmartDetectionCapability>({
        {R"({"supportId": true})", true,
         [](const SmartDetectionCapability& r) {
             SmartDetectionCapability only;
             only.supportId = true;
             EXPECT_TRUE(json::equalValues(r, only));
             EXPECT_FALSE(r.supportPirDet);
         }},
    });
}

TEST(StoredFormRules, ModuleSpec) {
    const std::string text = cellText(DeviceModuleSpec());
    EXPECT_NE(text.find(R"("supportKORRIN":false,"supportKORRINConfig":false,"supportKORRINMsgPush":false)"),
              std::string::npos);
    runCases<DeviceModuleSpec>({
        {"{}", true, [](const DeviceModuleSpec& r) { EXPECT_TRUE(json::equalValues(r, DeviceModuleSpec())); }},
        {R"({"maxChannelNum": 3.9, "network": -3.9, "playback": true})", true,
         [](const DeviceModuleSpec& r) {
             EXPECT_EQ(r.maxChannelNum, 3);
             EXPECT_EQ(r.network, -3);
             EXPECT_EQ(r.playback, 1);
         }},
        {R"({"appVersion": true, "audioCommand": 12, "playbackVersion": 1.5})", true,
         [](const DeviceModuleSpec& r) {
             EXPECT_EQ(r.appVersion, "1");
             EXPECT_EQ(r.audioCommand, "12");
             EXPECT_EQ(r.playbackVersion, "1.500000");
         }},
        {R"({"supportEvents": [[5,true],[5,false],[2,false]]})", true,
         [](const DeviceModuleSpec& r) { EXPECT_EQ(r.supportEvents, (std::map<int32_t, bool>{{2, false}, {5, true}})); }},
        {R"({"supportKORRIN": true, "supportKorrin": false, "multiUser": null, "unknown": 1})", true,
         [](const DeviceModuleSpec& r) {
             EXPECT_TRUE(r.supportKorrin);
             EXPECT_TRUE(r.multiUser);
         }},
        {R"({"led": 1})", false, nullptr},
        {R"({"exStreams": []})", false, nullptr},
    });
}

}  // namespace
