// The capability reply records: member names and order as the protocol
// tables give them, every fixture reply read into its record and compared
// with the record expected from it, and the replies refused as a whole.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/business/device/capability_fixtures.h"

namespace {

namespace json = kbusiness::device::json;
using namespace kbusiness::device;
using capabilitytest::fixtureCases;
using capabilitytest::FixtureCase;
using capabilitytest::fixtureText;
using capabilitytest::kChannelNumbers;
using capabilitytest::kChannelTable;
using capabilitytest::kPlain;
using capabilitytest::kScaleAndCapability;
using capabilitytest::kScaleTable;
using capabilitytest::kSecondSensorSet;
using capabilitytest::Outcome;
using capabilitytest::pruned;
using capabilitytest::ReadAs;
using capabilitytest::readInto;
using capabilitytest::Reader;
using json::Json;

// The member names a descriptor row reads: a section path as "a/b", a
// numbered table as "name[row]".
template <class T, class M, class C>
std::string rowName(const json::Field<T, M, C>& f) {
    return std::string(f.name);
}
template <class T, class M, class C, size_t N>
std::string rowName(const json::PathField<T, M, C, N>& f) {
    std::string path(f.path[0]);
    for (size_t i = 1; i < N; ++i) path.append("/").append(f.path[i]);
    return path;
}
template <class T, class R, class C>
std::string rowName(const json::RowsField<T, R, C>& f) {
    return std::string(f.name) + "[" + std::string(f.rowKey) + "]";
}

template <class T>
std::vector<std::string> descriptorNames() {
    std::vector<std::string> names;
    json::applyFields([&](const auto&... f) { (names.push_back(rowName(f)), ...); }, json::RecordFields<T>::fields);
    return names;
}

using NamesOf = std::vector<std::string> (*)();

// Every record of the capability replies.
const std::map<std::string, NamesOf>& records() {
    static const std::map<std::string, NamesOf> all = {
#define ROW(T) {#T, &descriptorNames<T>},
        ROW(RawAICapability) ROW(AICapabilityReply) ROW(RawTraditionalEnhance) ROW(RawFaceEnhance)
        ROW(RawPeopleGallery) ROW(RawPeopleEnhance) ROW(RawAIEnhanceCapability) ROW(AIEnhanceCapabilityReply)
        ROW(RawAlarmAudioTypeCapability) ROW(AlarmAudioTypeCapabilityReply) ROW(RawAudioCapability)
        ROW(AudioCapabilityReply) ROW(RawCalibCapability) ROW(RawMultiSensorCapability) ROW(RawMultiSensor)
        ROW(MultiSensorReply) ROW(RawVideoCapability) ROW(VideoCapabilityReply) ROW(RawMotorCapability)
        ROW(CapabilitySetReply) ROW(DeviceCapabilitySetReply) ROW(ChannelImageReply) ROW(RawChannelImage)
        ROW(LowPowerCapabilityReply) ROW(RawFailureDetail) ROW(ChannelNameTableReply) ROW(RawChannelNameTable)
        ROW(RawChannelName) ROW(RawAudioCapabilityValue) ROW(DeviceInfoReply) ROW(RawDeviceInfo)
        ROW(RawDeviceBasicInfo) ROW(RawDeviceDetailInfo) ROW(SystemCapabilityReply) ROW(RawSystemCapability)
        ROW(BatteryCapabilityReply) ROW(RawBatteryCapability) ROW(CloudCapabilityReply) ROW(RawCloudCapability)
        ROW(RawDetectionCapability) ROW(RawMediaEncrypt) ROW(RawChmCapability) ROW(RawMsgPushInfo) ROW(RawMsgPush)
        ROW(MediaEncryptReply) ROW(ChmChannelInfoReply) ROW(RawChannelInfo) ROW(CombinedCapabilityReply)
        ROW(ImageCapabilityReply) ROW(RawImageCapabilityFlags) ROW(RawAreaCompensation)
        ROW(RawMicrophoneCapability) ROW(RawSpeakerCapability) ROW(RawFishEyeCapability)
        ROW(FishEyeCapabilityReply) ROW(RawImageCapability) ROW(RawImageSceneMode) ROW(RawFocusCapability)
        ROW(ImageCapabilitySectionsReply) ROW(RawImageList) ROW(RawImageSwitchPair) ROW(RawImageSwitch)
        ROW(RawLTECapability) ROW(LTECapabilityReply) ROW(RawLinkageCapability) ROW(LinkageCapabilityReply)
        ROW(RawLowPowerCapability) ROW(RawPTZCapability) ROW(HarddiskManageReply) ROW(RawSystemInfo)
        ROW(RawSystemBasicInfo) ROW(SystemBasicSection) ROW(RawClockStatus) ROW(SmartDetectionCapabilityReply)
        ROW(RawSmartDetectionCapability) ROW(PeopleDetectionCapabilityReply) ROW(PlaybackCapabilityReply)
        ROW(PlaybackScaleReply) ROW(SmartMsgPushCapabilityReply) ROW(SolarControllerCapabilityReply)
        ROW(PTZCapabilityReply) ROW(RawPeopleDetectionCapability) ROW(RawPlaybackCapability)
        ROW(RawPlaybackScaleCapability) ROW(RawSpeedScale) ROW(RawSmartMsgPushCapability)
        ROW(RawSolarControllerCapability) ROW(RawSmartWhiteLamp) ROW(RawSupplementLamp) ROW(RawStitchCapability)
        ROW(RawExtraLongStorage) ROW(RawKorrinCapability) ROW(RawWlan) ROW(RawDefaultAp) ROW(RawQuickAudioPlay)
#undef ROW
        // The channel table's "chm" object, the same table as the name table's.
        {"RawChmChannelTable", &descriptorNames<RawChmTable<RawChannelInfo>>},
    };
    return all;
}

// The lists of record_names.txt, by record.
std::map<std::string, std::vector<std::string>> expectedNames() {
    std::map<std::string, std::vector<std::string>> lists;
    std::istringstream in(fixtureText("record_names.txt"));
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = &lists[line.substr(1, line.size() - 2)];
        } else if (current) {
            current->push_back(line);
        }
    }
    return lists;
}

TEST(CapabilityReplies, MemberNamesInOrderAsTheTablesGiveThem) {
    const auto expected = expectedNames();
    ASSERT_EQ(expected.size(), records().size());
    for (const auto& [name, names] : records()) {
        SCOPED_TRACE(name);
        const auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << "no list written for the record";
        EXPECT_EQ(names(), it->second);
    }
    EXPECT_EQ(expected.at("RawChannelInfo").size(), 31u);
    EXPECT_EQ(expected.at("RawPTZCapability").size(), 50u);
    EXPECT_EQ(expected.at("CombinedCapabilityReply").size(), 20u);
    EXPECT_EQ(expected.at("SystemBasicSection").size(), 25u);
}

TEST(CapabilityReplies, FixtureRepliesReadIntoTheExpectedRecords) {
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        const Outcome out = c.read("", fixtureText(std::string(c.name) + ".reply.json"), *c.how);
        ASSERT_EQ(out.code, 0);
        const Json expected = Json::parse(fixtureText(std::string(c.name) + ".expected.json"));
        EXPECT_EQ(pruned(Json::parse(out.after)), expected) << pruned(Json::parse(out.after)).dump(1);
    }
}

TEST(CapabilityReplies, CombinedReplyWithEveryMemberFillsEveryRecord) {
    const Outcome out = readInto<CombinedCapabilityReply>("", fixtureText("combined_all_members.reply.json"),
                                                          kScaleAndCapability);
    ASSERT_EQ(out.code, 0);
    const Json filled = pruned(Json::parse(out.after));
    for (const std::string& member : descriptorNames<CombinedCapabilityReply>()) {
        const std::string head = member.substr(0, member.find('/'));
        EXPECT_TRUE(filled.contains(head)) << head;
    }
    EXPECT_EQ(filled.size(), 20u);
}

// A value of a kind its member cannot take makes the whole reply
// unreadable: -600004, and the record keeps what it held before.
struct RefusalCase {
    const char* what;
    Reader read;
    const char* first;
    const char* body;
    const ReadAs* how = &kPlain;
};

const RefusalCase kRefusals[] = {
    {"text given an array", &readInto<CombinedCapabilityReply>, R"({"wlan":{"default_ap":{"ssid":"a"}}})",
     R"({"wlan":{"default_ap":{"ssid":"b"}},"motor":{"capability":{"x_coord_min":[1]}}})"},
    {"list given a number", &readInto<CombinedCapabilityReply>, "",
     R"({"audio_capability":{"device_speaker":{"sampling_rate":8000}}})"},
    {"list given a string", &readInto<CapabilitySetReply>, "", R"({"fish_eye":{"capability":{"set_mode":"top"}}})"},
    {"lamp type given a string", &readInto<ChannelImageReply>, R"({"image":{"chn__image_list":{"expose":"1"}}})",
     R"({"image":{"chn1_supplement_lamp":{"supplement_lamp_type":"ir"}}})", &kChannelNumbers},
    {"null in a list of texts", &readInto<AlarmAudioTypeCapabilityReply>, "",
     R"({"alarm_audio_type_capability":{"capability":{"alarm_type":["0",null]}}})"},
    {"text in a list of integers", &readInto<AICapabilityReply>, "",
     R"({"ai_capability":{"capability":{"ai_detection_supported_list":["3"]}}})"},
    {"sensor table given an object", &readInto<MultiSensorReply>, "",
     R"({"multi_sensor":{"capability":{"sensor_num":"2"},"chn_info":{"chn_info_1":{}}}})", &kChannelTable},
    {"channel table given an object", &readInto<ChmChannelInfoReply>, R"({"chm":{"chn_info":[{"chn_info_1":{"id":"1"}}]}})",
     R"({"chm":{"chn_info":{"chn_info_1":{"id":"2"}}}})", &kChannelTable},
    {"name given an object", &readInto<ChannelNameTableReply>, "",
     R"({"chm":{"chn_info":[{"chn_info_1":{"name":{"a":1}}}]}})", &kChannelTable},
    {"power mode list given an array", &readInto<LowPowerCapabilityReply>, "",
     R"({"low_power_capability":{"capability":{"power_mode_list":["normal"]}}})"},
    {"resolutions given a text", &readInto<DeviceCapabilitySetReply>, "",
     R"({"system":{"basic_info":{"support_resolution":"1080P"}}})"},
    {"clock given true", &readInto<DeviceCapabilitySetReply>, "",
     R"({"system":{"clock_status":{"seconds_from_1970":true}}})"},
    {"description given an object", &readInto<DeviceInfoReply>, "",
     R"({"device_info":{"basic_info":{"mac":"m","device_info":{"x":1}}}})"},
    {"sensors given a text", &readInto<SolarControllerCapabilityReply>, "",
     R"({"solar_controller_capability":{"capability":{"senser_added":"x"}}})"},
    {"speed table given an object", &readInto<PlaybackScaleReply>, "", R"({"playback":{"scale_capability":{}}})",
     &kScaleTable},
    {"code given a text", &readInto<BatteryCapabilityReply>, "", R"({"error_code":"0"})"},
    {"battery range given a number", &readInto<BatteryCapabilityReply>, "",
     R"({"battery_capability":{"capability":{"low_percent_range":20}}})"},
};

TEST(CapabilityReplies, RefusedValueRefusesTheWholeReply) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        const Outcome out = c.read(c.first, c.body, *c.how);
        EXPECT_EQ(out.code, kReplyNotJson);
        EXPECT_EQ(out.after, out.before);
    }
}

// Single replies at the edges of their records: the reply read after
// `first` (when given), and the record read from it without its empty
// members.
TEST(CapabilityReplies, RepliesAtTheEdgesOfTheirRecords) {
    struct Row {
        const char* what;
        Reader read;
        const ReadAs* how;
        const char* first;
        const char* body;
        const char* record;
    };
    const ReadAs sets{{}, {"capability", "stitch", "smart_white_lamp", "supplement_lamp"}, {}};
    const Row rows[] = {
        {"market flag as true", &readInto<AICapabilityReply>, &kPlain, "",
         R"({"error_code":0,"ai_capability":{"capability":{"ai_detection_supported_list":[3,7],"support_app_mall":true}}})",
         R"({"error_code":0,"ai_capability":{"capability":{"ai_detection_supported_list":[3,7],"support_app_mall":"1"}}})"},
        {"market flag as the word true", &readInto<AICapabilityReply>, &kPlain, "",
         R"({"error_code":0,"ai_capability":{"capability":{"support_app_mall":"true"}}})",
         R"({"error_code":0,"ai_capability":{"capability":{"support_app_mall":"true"}}})"},
        {"AI section given a string", &readInto<AICapabilityReply>, &kPlain, "", R"({"error_code":0,"ai_capability":"x"})",
         R"({"error_code":0})"},
        {"numbers in the face section", &readInto<AIEnhanceCapabilityReply>, &kPlain, "",
         R"({"ai_enhance_capability":{"face_enhance":{"family_face_max_num":10.0,"face_album_ver":3}}})",
         R"({"ai_enhance_capability":{"face_enhance":{"family_face_max_num":"10.000000","face_album_ver":"3"}}})"},
        {"fifteen alarm sounds all kept", &readInto<AlarmAudioTypeCapabilityReply>, &kPlain, "",
         R"({"error_code":0,"alarm_audio_type_capability":{"capability":{"alarm_type":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],"usr_def_audio_alarm_support":"1","usr_def_audio_alarm_max_num":"3"}}})",
         R"({"error_code":0,"alarm_audio_type_capability":{"capability":{"alarm_type":["0","1","2","3","4","5","6","7","8","9","10","11","12","13","14"],"usr_def_audio_alarm_support":"1","usr_def_audio_alarm_max_num":"3"}}})"},
        {"speaker section alone", &readInto<AudioCapabilityReply>, &kPlain, "",
         R"({"audio_capability":{"device_speaker":{"output_device_type":"1"}}})",
         R"({"audio_capability":{"device_speaker":{"output_device_type":"1"}}})"},
        {"audio sections given a string", &readInto<AudioCapabilityReply>, &kPlain, "", R"({"audio_capability":"x"})", "{}"},
        {"one motor member", &readInto<CapabilitySetReply>, &sets, "",
         R"({"error_code":0,"motor":{"capability":{"x_max_speed":"60"}}})",
         R"({"error_code":0,"motor":{"capability":{"x_max_speed":"60"}}})"},
        {"one lamp section of a third channel", &readInto<ChannelImageReply>, &kChannelNumbers, "",
         R"({"error_code":0,"image":{"chn3_supplement_lamp":{"supplement_lamp_type":["ir"]}}})",
         R"({"error_code":0,"image":{"chn__supplement_lamp":{"supplement_lamp_type":["ir"]}}})"},
        {"no device information", &readInto<DeviceInfoReply>, &kPlain, "", R"({"error_code":0})", R"({"error_code":0})"},
        {"system flag beside its section", &readInto<SystemCapabilityReply>, &kPlain, "",
         R"({"error_code":0,"system_capability":{"activate_support":"1"}})", R"({"error_code":0})"},
        {"battery members beside their section", &readInto<BatteryCapabilityReply>, &kPlain, "",
         R"({"error_code":0,"battery_capability":{"battery_num":2}})", R"({"error_code":0})"},
        {"battery range of mixed kinds", &readInto<BatteryCapabilityReply>, &kPlain, "",
         R"({"battery_capability":{"capability":{"low_percent_range":[20,"30",true],"battery_num":2}}})",
         R"({"error_code":0,"battery_capability":{"capability":{"low_percent_range":["20","30","1"],"battery_num":"2"}}})"},
        {"second cloud step with one state", &readInto<CloudCapabilityReply>, &kPlain, "",
         R"({"error_code":0,"cloud_capability":{"lowpower_cloud":{"cloud_conn_status":"on"}}})",
         R"({"error_code":0,"cloud_capability":{"lowpower_cloud":{"cloud_conn_status":"on"}}})"},
        {"second message push switch only", &readInto<CombinedCapabilityReply>, &kScaleAndCapability, "",
         R"({"msg_push":{"chn2_msg_push_info":{"enabled":"1"}}})",
         R"({"error_code":0,"msg_push":{"chn2_msg_push_info":{"enabled":"1"}}})"},
        {"encryption object without its section", &readInto<CombinedCapabilityReply>, &kScaleAndCapability, "",
         R"({"cet":{"other":{"enabled":"on"}}})", R"({"error_code":0})"},
        {"battery alone in a combined reply", &readInto<CombinedCapabilityReply>, &kScaleAndCapability, "",
         R"({"error_code":0,"battery_capability":{"capability":{"battery_type":"li"}}})",
         R"({"error_code":0,"battery_capability":{"capability":{"battery_type":"li"}}})"},
        {"null and non-object modules", &readInto<CombinedCapabilityReply>, &kScaleAndCapability, "",
         R"({"motor":null,"wlan":"x","ptz":[1],"unknown":{"a":1},"cet":{"media_encrypt":{"enabled":"on"}}})",
         R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}}})"},
        {"detection member sent as false", &readInto<CombinedCapabilityReply>, &kScaleAndCapability, "",
         R"({"detection_capability":{"capability":{"motion_detection_capability":false}}})",
         R"({"error_code":0,"detection_capability":{"capability":{"motion_detection_capability":"0"}}})"},
        {"empty channel table", &readInto<ChmChannelInfoReply>, &kChannelTable, "",
         R"({"error_code":0,"chm":{"chn_info":[]}})", R"({"error_code":0})"},
        {"no channel table", &readInto<ChmChannelInfoReply>, &kChannelTable, "", R"({"error_code":0})",
         R"({"error_code":0})"},
        {"null channel table keeps the rows", &readInto<ChmChannelInfoReply>, &kChannelTable,
         R"({"chm":{"chn_info":[{"chn_info_1":{"id":"1"}}]}})", R"({"chm":{"chn_info":null}})",
         R"({"error_code":0,"chm":{"chn_info":[{"chn_info__":{"id":"1"}}]}})"},
        {"area compensation flag as 0", &readInto<ImageCapabilityReply>, &kPlain, "",
         R"({"image_capability":{"capability":{"area_compensation":0}}})",
         R"({"error_code":0,"image_capability":{"capability":{"area_compensation":"0"}}})"},
        {"low-power members beside their section", &readInto<LowPowerCapabilityReply>, &kPlain, "",
         R"({"error_code":0,"low_power_capability":{"power_mode_list":"1"}})", R"({"error_code":0})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Outcome out = r.read(r.first, r.body, *r.how);
        ASSERT_EQ(out.code, 0);
        EXPECT_EQ(pruned(Json::parse(out.after)), Json::parse(r.record)) << out.after;
    }
}

// Rules of the reading that are not mechanical.
TEST(CapabilityReplies, ReadingRules) {
    // Sections in channel form are read under the plain name only when the
    // context allows channel forms: on the first sensor chn2_capability
    // stays a name the record does not know.
    {
        ReadAs firstSensor = kSecondSensorSet;
        firstSensor.context.channel = 1;
        const Outcome out =
            readInto<CapabilitySetReply>("", R"({"motor":{"chn2_capability":{"x_max_speed":"60"}}})", firstSensor);
        ASSERT_EQ(out.code, 0);
        EXPECT_FALSE(pruned(Json::parse(out.after)).contains("motor"));
    }
    // The reply check comes first: the device's code is returned and the
    // record keeps its values.
    {
        const Outcome out = readInto<CombinedCapabilityReply>(R"({"wlan":{"default_ap":{"ssid":"a"}}})",
                                                              R"({"error_code":-40210,"wlan":{}})", kPlain);
        EXPECT_EQ(out.code, -40210);
        EXPECT_EQ(out.after, out.before);
    }
    // Numbered names are rewritten in member names only: values that look
    // like them keep their text (the prefix would otherwise make
    // "upscale_2x" into "upscale__x").
    {
        const Outcome out = readInto<PlaybackScaleReply>(
            "", R"({"playback":{"scale_capability":[{"scale_12":{"value":"upscale_2x","change_pts":"scale_3"}}]}})",
            kScaleTable);
        ASSERT_EQ(out.code, 0);
        EXPECT_EQ(pruned(Json::parse(out.after)),
                  Json::parse(R"({"error_code":0,"playback":{"scale_capability":[{"scale__":{"value":"upscale_2x","change_pts":"scale_3"}}]}})"));
    }
    // A body that is JSON but not an object reads nothing and succeeds.
    {
        const Outcome out = readInto<CombinedCapabilityReply>(R"({"wlan":{"default_ap":{"ssid":"a"}}})", "[1,2]", kPlain);
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.after, out.before);
    }
}

}  // namespace
