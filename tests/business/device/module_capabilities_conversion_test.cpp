// The module capabilities conversion: its tables against the protocol's,
// row by row through a reply, its edge cases, and the three fixtures.

#include "business/device/module_capabilities_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/json/record_io.h"
#include "business/device/module_capabilities_reply.h"
#include "tests/business/device/module_capabilities_fixtures.h"
#include "tests/support/log_capture.h"

namespace {

using namespace kbusiness::device;
namespace ms = kbusiness::device::module_spec;
using json::Json;

// One expected rule: the key in the reply's module_spec object and the name of the record member
// it fills. A key may stand in several rows, as "target_track" does among the flags, and then each
// row fills its own member.
struct Row {
    const char* key;
    const char* field;
};

// One expected bit mask: each name found in the reply's list adds its bit. With cleared set, the
// mask starts from 0 at each conversion; otherwise the new bits join those the record already
// holds.
struct MaskRow {
    const char* key;
    const char* field;
    // With network at 1 and a reply of "wifi" (2), an uncleared mask ends at 3; a cleared one such
    // as msg_alarm_list goes from 1 to exactly 2 for "light".
    bool cleared;
    std::vector<std::pair<const char*, int32_t>> entries;
};

// The conversion tables of the protocol, written out.
const Row kPartFlags[] = {
    {"led", "led"},
    {"motor", "motor"},
    {"ptz", "ptz"},
    {"change_password", "changePwd"},
    {"local_storage", "localStorage"},
    {"video_share", "videoShare"},
    {"msg_push", "msgPush"},
    {"timing_reboot", "timingReboot"},
    {"backlight_coexistence", "backlightCoexistence"},
    {"wireless_hotspot", "wirelessHotspot"},
    {"lens_mask", "lensMask"},
    {"ftp_client", "ftpClient"},
    {"capture_enable", "capture"},
    {"fish_eye", "fishEye"},
    {"smart_codec", "smartCodec"},
    {"ir_exposure_control", "supportIRExposureControl"},
    {"smart_ir_exposure_control", "supportSmartIRExposureControl"},
    {"custom_auto_mode_exposure_level", "supportAutoModeExposureLevel"},
    {"custom_area_compensation", "supportCustomAreaCompensation"},
    {"target_track", "targetTrack"},
    {"playback_scale", "playbackScale"},
    {"msg_alarm", "deviceAlarm"},
    {"video_detection_digital_sensitivity", "digitalSensitivity"},
    {"image_capability", "imageCapability"},
    {"client_info", "clientConnectionInfo"},
    {"wifi_connection_info", "wifiConnectionInfo"},
    {"smart_detection", "smartDetection"},
    {"smart_msg_push_capability", "supportSmartMsgPushCapability"},
    {"video_message", "videoMessage"},
    {"media_encrypt", "mediaEncrypt"},
    {"multi_user", "multiUser"},
    {"auth_encrypt", "authEncrypt"},
    {"iris_first", "supportIris"},
    {"reonboarding", "reonboarding"},
    {"corridor_mode", "supportCorridor"},
    {"ai_enhance_capability", "supportAIEnhance"},
    {"linkage_capability", "supportLinkageCapability"},
    {"verification_change_password", "supportVerificationChangePwd"},
    {"multi_sensor", "supportMultiSensor"},
    {"personalized_audio_alarm", "personalizedAudioAlarm"},
    {"weather_forecast", "supportWeatherForecast"},
    {"audio_lib", "supportAudioLib"},
    {"audio_alarm_clock", "supportAudioAlarmClock"},
    {"korrin_config", "supportKorrinConfig"},
    {"remote_upgrade", "supportRemoteUpgrade"},
    {"support_remote_dev", "supportRemotePlay"},
    {"support_fisheye_rectification", "supportFishEyeConfig"},
    {"gb28181", "supportGB28181Config"},
    {"channel_talk", "supportChannelTalk"},
    {"sound_target_track", "supportSoundTargetTrack"},
    {"daynight_subdivision", "dayNightSubDivision"},
    {"support_url_domain", "supportUrlDomain"},
    {"support_remote_host", "supportEntrust"},
    {"lte", "supportLTE"},
    {"low_power_capability", "supportLowPower"},
    {"battery_capability", "supportBatteryCapability"},
    {"osd_capability", "osdCapability"},
    {"ai_firmware_upgrade", "supportAIFirmwareUpgrade"},
    {"korrin", "supportKorrin"},
    {"korrin_msg_push", "supportKorrinMsgPush"},
    {"doorbell_capability", "supportDoorBell"},
    {"diagnose", "supportDiagnose"},
    {"support_oneclick_diagnosis", "supportOneclickDiagnose"},
    {"storage_capability", "supportStorageCapability"},
    {"solar_controller_capability", "supportSolarControllerCapability"},
    {"chm_capability", "supportChannelCapability"},
    {"playback_thumb_capability", "supportPlaybackThumbCapability"},
    {"system_capability", "supportSystemCapability"},
    {"network_capability", "supportNetworkCapability"},
    {"alarm_in_enable", "supportAlarmInput"},
    {"alarm_out_enable", "supportAlarmOutput"},
    {"alarm_io_capability", "alarmIOCapability"},
    {"application_market_capability", "appMarketCapability"},
    {"korrin_capability", "korrinCapability"},
    {"playback_capability", "playbackCapability"},
    {"ai_capability", "supportAICapability"},
    {"button_call_capability", "supportButtonCallCapability"},
    {"remote_web_manage", "supportRemoteWebCapability"},
    {"harddisk_capability", "supportHardDiskCapability"},
    {"target_track_capability", "supportTargetTrackCapability"},
    {"target_track", "supportTargetTrack"},
    {"music_player", "supportMusicPlay"},
    {"bt_capability", "supportBlueTooth"},
    {"broadcast_assistant", "supportBroadcastAssistant"},
    {"cloud_capability", "supportCloudCapability"},
    {"detection_capability", "supportDetectionCapability"},
    {"camera_displayer_capability", "supportCameraDisplayCapability"},
    {"audio_capability", "supportNVRAudioCapability"},
};
// Numbers arrive as text or as JSON numbers. Apart from max_channels, an empty or absent value
// writes 0 over whatever the record held.
const Row kPartNumbers[] = {
    {"max_channels", "maxChannelNum"},
    {"record_max_slot_cnt", "recordPlanMaxSection"},
    {"arming_schedule_max_num", "alarmScheduleMaxNum"},
    {"privacy_mask_api_version", "privacyMaskApiVersion"},
    {"alarm_out_num", "alarmOutputNum"},
    {"stream_max_sessions", "streamMaxSessions"},
};
// These members take the length of a list in the reply. "streaming_support_versions" is also a row
// of kPartLists, so one list gives both its copy and its count.
const Row kPartCounts[] = {
    {"streaming_support_versions", "streamSupportVersionNum"},
    {"exstreams", "exStreamsNum"},
};
const Row kPartTexts[] = {
    {"app_version", "appVersion"},
    {"storage_api_version", "storageApiVersion"},
    {"ae_weighting_table_resolution", "strCustomAreaCompensationResolution"},
    {"passenger_flow", "passengerFlowVersion"},
    {"heatmap", "heatMapVersion"},
    {"greeter", "greeterVersion"},
    {"ssl_cer_version", "sslCerVersion"},
    {"cloud_storage_version", "cloudStorageVersion"},
    {"playback_version", "playbackVersion"},
    {"ai_cloud_assistant", "aiAssistantVersion"},
    {"audio_command", "audioCommand"},
};
// The lists are copied as they come. Only the first has a count rule beside it; the relay and p2p
// version counts are not derived from their lists.
const Row kPartLists[] = {
    {"streaming_support_versions", "vstrStreamSupportVersion"},
    {"relay_support_versions", "vstrRelaySupportVersion"},
    {"p2p_support_versions", "vstrP2PSupportVersion"},
    {"new_version_capability_list", "newVersionCapability"},
};
// key, member, cleared, entries with their bits
const MaskRow kPartMasks[] = {
    {"device_share", "deviceShare", true, {{"preview", 1}, {"playback", 2}, {"msg", 4}, {"voice", 8}, {"motor", 16}, {"cloud_storage", 32}, {"lock_status", 64}, {"log", 128}}},
    {"network", "network", false, {{"ethernet", 1}, {"wifi", 2}}},
    {"event_notification", "eventNotification", false, {{"text", 1}, {"image", 2}, {"video", 4}}},
    {"playback", "playback", false, {{"local", 1}, {"p2p", 2}, {"relay", 4}}},
    {"preview", "preview", false, {{"local", 1}, {"p2p", 2}, {"relay", 4}, {"local_rtsp_net_adapt", 8}}},
    {"video_codec", "videoCodec", false, {{"h264", 1}, {"h265", 2}}},
    {"audio", "audio", false, {{"speaker", 1}, {"microphone", 2}}},
    {"record_type", "recordType", false, {{"timing", 1}, {"motion", 2}}},
    {"download", "downloadType", false, {{"video", 1}, {"picture", 2}, {"video_range", 4}, {"picture_range", 8}, {"condense_video", 16}, {"thumbnail", 32}}},
    {"image_list", "imageList", false, {{"expose", 1}, {"clear_licence", 2}, {"supplement_lamp", 4}, {"smart_white_lamp", 8}, {"image_scene_mode", 16}, {"focus", 32}}},
    {"msg_alarm_list", "msgAlarmList", true, {{"sound", 1}, {"light", 2}}},
    {"msg_alarm_separate_list", "msgAlarmSeparateList", true, {{"sound", 1}, {"light", 2}}},
    {"chm_support_async_range", "chmAsyncSupport", false, {{"add", 1}, {"del", 2}}},
};

// Turns a rule table into pairs of strings, so that tables of different rule types can be compared
// with the expected rows in one EXPECT_EQ. The comparison covers order as well as content: two
// swapped rows fail.
template <class Rule, size_t N>
std::vector<std::pair<std::string, std::string>> rowsOf(const Rule (&rules)[N]) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Rule& r : rules) out.emplace_back(std::string(r.key), std::string(r.field));
    return out;
}

// A Row array matches both templates; this one is more specialised, so overload resolution picks
// it without ambiguity.
template <size_t N>
std::vector<std::pair<std::string, std::string>> rowsOf(const Row (&rows)[N]) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& r : rows) out.emplace_back(r.key, r.field);
    return out;
}

// A raw record read from a module_spec object, as a reply gives it.
RawModuleSpec rawFrom(const Json& moduleSpec) {
    // The check is an EXPECT because a fatal ASSERT returns without a value and cannot stand in a
    // function that returns one. On a failed read the test is marked failed and the record is
    // still handed back.
    RawModuleSpec raw;
    EXPECT_TRUE(json::isOk(json::read(moduleSpec, raw))) << moduleSpec.dump();
    return raw;
}

// Runs the conversion on the given record in place and returns the same pointer, so a caller can
// preset members and see which ones survive. Without a record it starts from a new one.
std::shared_ptr<DeviceModuleSpec> convert(const Json& moduleSpec,
                                          std::shared_ptr<DeviceModuleSpec> spec = nullptr) {
    if (!spec) spec = std::make_shared<DeviceModuleSpec>();
    BasicInfoDevComm().applyModuleSpec(rawFrom(moduleSpec), spec);
    return spec;
}

// Returns the record by value, which lets a test apply a rule's member pointer straight to the
// result of the call.
DeviceModuleSpec converted(const Json& moduleSpec) { return *convert(moduleSpec); }

TEST(ModuleSpecConversion, TablesFollowTheProtocol) {
    // The fixed size catches a row removed from both tables at once, which the comparison below
    // would not notice.
    EXPECT_EQ(std::size(ms::kFlagRules), 88u);
    EXPECT_EQ(rowsOf(ms::kFlagRules), rowsOf(kPartFlags));
    EXPECT_EQ(rowsOf(ms::kNumberRules), rowsOf(kPartNumbers));
    EXPECT_EQ(rowsOf(ms::kCountRules), rowsOf(kPartCounts));
    EXPECT_EQ(rowsOf(ms::kTextRules), rowsOf(kPartTexts));
    EXPECT_EQ(rowsOf(ms::kListRules), rowsOf(kPartLists));
    // Fatal on a mismatch, because the loop below uses one index for both tables and would run
    // past the shorter one.
    ASSERT_EQ(std::size(ms::kMaskRules), std::size(kPartMasks));
    for (size_t i = 0; i < std::size(kPartMasks); ++i) {
        const auto& rule = ms::kMaskRules[i];
        const MaskRow& part = kPartMasks[i];
        SCOPED_TRACE(part.key);
        EXPECT_EQ(rule.key, part.key);
        EXPECT_EQ(rule.field, part.field);
        EXPECT_EQ(rule.cleared, part.cleared);
        // Also fatal, as the entries are read by the rule's own nameCount and must exist on the
        // expected side too.
        ASSERT_EQ(rule.nameCount, part.entries.size());
        for (size_t e = 0; e < rule.nameCount; ++e) {
            // Names and bits are compared position by position, so the order of the entries within
            // a mask is fixed as well.
            EXPECT_EQ(rule.names[e].name, part.entries[e].first);
            EXPECT_EQ(rule.names[e].code, part.entries[e].second);
        }
    }
    // Only "max_channels" keeps its value for an empty text.
    for (const auto& rule : ms::kNumberRules) EXPECT_EQ(rule.keepWhenEmpty, rule.key == "max_channels") << rule.key;
}

// Each row, from the reply's key to the typed member.
TEST(ModuleSpecConversion, EveryRowConvertsThroughAReply) {
    // The rules themselves drive the loop: rule.key builds a one-member reply and rule.spec, a
    // pointer to member, picks the field to look at. A row added to a table is therefore exercised
    // here with no further code.
    for (const auto& rule : ms::kFlagRules) {
        SCOPED_TRACE(std::string(rule.key));
        EXPECT_TRUE(converted({{std::string(rule.key), "1"}}).*rule.spec);
        EXPECT_FALSE(converted({{std::string(rule.key), "0"}}).*rule.spec);
        // "11" makes sure the whole text is compared; a test of the first character alone would
        // take it for "1".
        EXPECT_FALSE(converted({{std::string(rule.key), "11"}}).*rule.spec);
    }
    for (const auto& rule : ms::kNumberRules) {
        SCOPED_TRACE(std::string(rule.key));
        EXPECT_EQ(converted({{std::string(rule.key), "16"}}).*rule.spec, 16);
        // A JSON number must give the same result as the text form, since devices may send either.
        EXPECT_EQ(converted({{std::string(rule.key), 7}}).*rule.spec, 7);
    }
    for (const auto& rule : ms::kCountRules) {
        SCOPED_TRACE(std::string(rule.key));
        // The value counts entries whether or not their names are known, so two made-up names
        // still bring the count to 3.
        EXPECT_EQ(converted({{std::string(rule.key), {"third_stream", "x", "y"}}}).*rule.spec, 3);
    }
    for (const auto& rule : ms::kTextRules) {
        SCOPED_TRACE(std::string(rule.key));
        EXPECT_EQ(converted({{std::string(rule.key), "v-1"}}).*rule.spec, "v-1");
    }
    for (const auto& rule : ms::kListRules) {
        SCOPED_TRACE(std::string(rule.key));
        // The inner braces make a JSON array of two strings. They would become an object only if
        // every element were itself a pair starting with a string, as the outer braces are.
        EXPECT_EQ(converted({{std::string(rule.key), {"1.0", "2.0"}}}).*rule.spec,
                  (std::vector<std::string>{"1.0", "2.0"}));
    }
    for (const MaskRow& part : kPartMasks) {
        SCOPED_TRACE(part.key);
        // The rule is looked up by key, not by index, so this loop does not depend on the order of
        // the tables. Each expected key has its row in kMaskRules, as the table test checks.
        const auto rule = *std::find_if(std::begin(ms::kMaskRules), std::end(ms::kMaskRules),
                                        [&](const auto& r) { return r.key == part.key; });
        int32_t all = 0;
        Json names = Json::array();
        for (const auto& [name, bit] : part.entries) {
            // First each name alone, on a new record, must give exactly its own bit; this would
            // catch two names with exchanged bits, which the combined check further down cannot
            // see.
            EXPECT_EQ(converted({{part.key, {name}}}).*rule.spec, bit) << name;
            all |= bit;
            names.push_back(name);
        }
        // A name outside the table must add nothing: for network the list ethernet, wifi, unknown
        // still gives 1 | 2 = 3.
        names.push_back("unknown");
        EXPECT_EQ(converted({{part.key, names}}).*rule.spec, all);
    }
}

// Cases where the result depends on what the record held before, on odd input, or on two rules
// meeting. A flag is true only for the text "1": true becomes "1" and passes, while 1.0 becomes
// "1.000000" and does not. The paged-table list is rebuilt each time with one entry per name, 1
// for "chn_info" and 0 for others, keeping order and repeats. The privacy flag ends false even
// when the reply says "1".
TEST(ModuleSpecConversion, EdgeCases) {
    struct Case {
        const char* name;
        Json moduleSpec;
        // Runs on the new record ahead of the conversion and plants the values that must be kept,
        // cleared or replaced.
        std::function<void(DeviceModuleSpec&)> before;
        std::function<void(const DeviceModuleSpec&)> check;
    };
    const auto none = [](DeviceModuleSpec&) {};
    // The software_compatibility text is itself parsed as JSON. A number counts directly and a
    // container gives its first element; object members are ordered by name, so {"b": 5, "a": 9}
    // gives 9. Fractions are cut towards zero, -3.9 to -3. When there is no number to take (a
    // text, a boolean, an empty object, a text that is not JSON, or 300 nested arrays) the earlier
    // value 2 stays.
    const Case cases[] = {
        {"LedOne", {{"led", "1"}}, none, [](const DeviceModuleSpec& s) { EXPECT_TRUE(s.led); }},
        {"LedWordTrue", {{"led", "true"}}, none, [](const DeviceModuleSpec& s) { EXPECT_FALSE(s.led); }},
        {"LedEmpty", {{"led", ""}}, none, [](const DeviceModuleSpec& s) { EXPECT_FALSE(s.led); }},
        {"LedAsOnePointZero", {{"led", 1.0}}, none, [](const DeviceModuleSpec& s) { EXPECT_FALSE(s.led); }},
        {"LedAsTrue", {{"led", true}}, none, [](const DeviceModuleSpec& s) { EXPECT_TRUE(s.led); }},
        {"MaxChannelsEmptyKeeps", {{"max_channels", ""}}, [](DeviceModuleSpec& s) { s.maxChannelNum = 4; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.maxChannelNum, 4); }},
        {"MaxChannelsAbsentKeeps", Json::object(), [](DeviceModuleSpec& s) { s.maxChannelNum = 4; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.maxChannelNum, 4); }},
        {"MaxChannels16", {{"max_channels", "16"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.maxChannelNum, 16); }},
        {"MaxChannelsWord", {{"max_channels", "abc"}}, [](DeviceModuleSpec& s) { s.maxChannelNum = 4; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.maxChannelNum, 0); }},
        {"OtherNumbersEmptyGiveZero", Json::object(), [](DeviceModuleSpec& s) { s.alarmOutputNum = 3; },
         [](const DeviceModuleSpec& s) {
             // The reply has no keys at all, yet the 3 set before is gone: an absent number is
             // treated as an empty text and written as 0. The max_channels cases above keep their
             // 4 in the same situation.
             EXPECT_EQ(s.alarmOutputNum, 0);
             EXPECT_EQ(s.alarmScheduleMaxNum, 0);  // even the 6 of a new record
         }},
        {"PagedTables", {{"support_get_by_page", {"chn_info", "none", "chn_info"}}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.supportGetByPage, (std::vector<int32_t>{1, 0, 1})); }},
        {"PagedTablesRebuilt", {{"support_get_by_page", {"other"}}},
         [](DeviceModuleSpec& s) { s.supportGetByPage = {1, 1, 1}; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.supportGetByPage, (std::vector<int32_t>{0})); }},
        {"DeviceShareCleared", {{"device_share", {"preview", "log"}}}, [](DeviceModuleSpec& s) { s.deviceShare = 6; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.deviceShare, 129); }},
        {"DeviceShareCaseSensitive", {{"device_share", {"voice", "Voice"}}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.deviceShare, 8); }},
        {"NetworkKeepsBits", {{"network", {"wifi"}}}, [](DeviceModuleSpec& s) { s.network = 1; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.network, 3); }},
        {"AlarmListsCleared", {{"msg_alarm_list", {"light"}}, {"msg_alarm_separate_list", Json::array()}},
         [](DeviceModuleSpec& s) {
             // Bits that the reply does not name, so that leaving either mask uncleared would
             // show: the first would end at 3 instead of 2, the second would stay at 3.
             s.msgAlarmList = 1;
             s.msgAlarmSeparateList = 3;
         },
         [](const DeviceModuleSpec& s) {
             EXPECT_EQ(s.msgAlarmList, 2);
             // An empty list still clears the mask, although it has no names to add.
             EXPECT_EQ(s.msgAlarmSeparateList, 0);
         }},
        {"CompatibilityObjectFirstByName", {{"software_compatibility", R"({"b": 5, "a": 9})"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 9); }},
        {"CompatibilityObject", {{"software_compatibility", R"({"x": 5})"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 5); }},
        {"CompatibilityArray", {{"software_compatibility", "[7, 1]"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 7); }},
        {"CompatibilityNumber", {{"software_compatibility", "8"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 8); }},
        {"CompatibilityFraction", {{"software_compatibility", "-3.9"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, -3); }},
        {"CompatibilityText", {{"software_compatibility", R"({"a": "5"})"}}, [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"CompatibilityEmptyObject", {{"software_compatibility", "{}"}}, [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"CompatibilityQuotedWord", {{"software_compatibility", "\"new\""}}, [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"CompatibilityNotJson", {{"software_compatibility", "v3"}}, [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"CompatibilityTrue", {{"software_compatibility", "true"}}, [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"CompatibilityTooDeep", {{"software_compatibility", std::string(300, '[') + std::string(300, ']')}},
         [](DeviceModuleSpec& s) { s.appBestAfterVersion = 2; },
         [](const DeviceModuleSpec& s) { EXPECT_EQ(s.appBestAfterVersion, 2); }},
        {"PrivacyProtectionNever", {{"privacy_protection_capability", "1"}},
         [](DeviceModuleSpec& s) { s.supportPrivacyProtectionCapability = true; },
         [](const DeviceModuleSpec& s) { EXPECT_FALSE(s.supportPrivacyProtectionCapability); }},
        {"NvrAudio", {{"audio_capability", "1"}}, none,
         [](const DeviceModuleSpec& s) { EXPECT_TRUE(s.supportNVRAudioCapability); }},
        {"TargetTrackFeedsTwo", {{"target_track", "1"}}, none,
         [](const DeviceModuleSpec& s) {
             // One key, two flag rules: dropping either row would leave one of these members
             // false.
             EXPECT_TRUE(s.targetTrack);
             EXPECT_TRUE(s.supportTargetTrack);
         }},
        {"EventsAddNeverRemove", {{"events", {"tamper", "sound"}}},
         [](DeviceModuleSpec& s) { s.supportEvents = {{0, true}, {5, false}}; },
         [](const DeviceModuleSpec& s) {
             // The reply adds code 1 as true. Code 5 is not in the reply and keeps its false,
             // since the conversion inserts events without resetting the map.
             EXPECT_EQ(s.supportEvents, (std::map<int32_t, bool>{{0, true}, {1, true}, {5, false}}));
         }},
        {"EnhanceWords", {{"ai_enhance_range", {"face_enhance", "people_enhance", "other"}}},
         [](DeviceModuleSpec& s) { s.supportTraditionalEnhance = true; },
         [](const DeviceModuleSpec& s) {
             // Preset to true and named by no word of the reply, so it must survive: the words
             // switch members on and never off.
             EXPECT_TRUE(s.supportTraditionalEnhance);
             EXPECT_TRUE(s.supportFaceEnhance);
             // The people word must land in supportPeopleCapture and leave this similar member
             // alone.
             EXPECT_FALSE(s.supportPeopleGallery);
             EXPECT_TRUE(s.supportPeopleCapture);
         }},
        {"ExtraStreamsReplaceByName", {{"exstreams", {"jpeg_stream", "eighth_stream"}}},
         [](DeviceModuleSpec& s) { s.exStreams = {{"jpeg_stream", 9}, {"old", 1}}; },
         [](const DeviceModuleSpec& s) {
             // Both names count, but only the known one gets a map entry. Its old value 9 is
             // replaced by 2, while "old" stays because the map is not cleared first.
             EXPECT_EQ(s.exStreamsNum, 2);
             EXPECT_EQ(s.exStreams, (std::map<std::string, int32_t>{{"jpeg_stream", 2}, {"old", 1}}));
         }},
        {"UntouchedMembers", {{"stitch", "1"}, {"relay_support_versions", {"1", "2"}}},
         [](DeviceModuleSpec& s) {
             // Values unlike those of a new record, so that a write by the conversion would be
             // seen. The reply carries two relay versions, yet the relay count must stay 5 and not
             // become 2.
             s.relaySupportVersionNum = 5;
             s.p2pSupportVersionNum = 6;
             s.supportPeopleDetectionCapability = true;
             s.supportQuickAudioPlay = true;
             s.stitch = true;
             s.areaCompensation = true;
             s.supportApplicationMarket = true;
             s.supportAdvancedImageScene = true;
         },
         [](const DeviceModuleSpec& s) {
             EXPECT_EQ(s.relaySupportVersionNum, 5);
             EXPECT_EQ(s.p2pSupportVersionNum, 6);
             // All of these were set to true above, so one false result means the conversion has
             // cleared a member it should leave alone.
             EXPECT_TRUE(s.supportPeopleDetectionCapability && s.supportQuickAudioPlay && s.stitch &&
                         s.areaCompensation && s.supportApplicationMarket && s.supportAdvancedImageScene);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, because events, extra streams and uncleared masks add to
        // what is there and would carry over from one case to the next.
        auto spec = std::make_shared<DeviceModuleSpec>();
        c.before(*spec);
        // convert() works on this same record, so the check sees the planted values as the
        // conversion left them.
        c.check(*convert(c.moduleSpec, spec));
    }
}

// A list longer than eight entries is cut to the first eight, and one line is logged for the list
// however many entries are dropped. The count and the log are checked together, as a silent cut
// would otherwise pass.
TEST(ModuleSpecConversion, LongListsAreCutWithOneLine) {
    // Must exist before the conversion runs, since it gathers the lines written while it is in
    // place.
    halvo::test::LogCapture log;
    ModuleSpecReply reply;
    ASSERT_EQ(modulespectest::fixture("module_capabilities_multi_sensor.json", reply), 0);
    auto spec = std::make_shared<DeviceModuleSpec>();
    // A named object, unlike the temporaries in the other tests, because its address is expected
    // in the log line and is needed again below.
    BasicInfoDevComm comm;
    comm.applyModuleSpec(reply.function, spec);
    EXPECT_EQ(spec->exStreamsNum, 8);
    // Smaller than the count of 8: the map holds one entry per known name, so repeated and unknown
    // names add to the count only.
    EXPECT_EQ(spec->exStreams.size(), 5u);
    // The parentheses matter: they make eight entries of 1, whereas braces would make the two
    // entries 8 and 1.
    EXPECT_EQ(spec->supportGetByPage, std::vector<int32_t>(8, 1));
    const std::string lines = log.take();
    char address[32];
    // The expected prefix is built with %p, so the logged address has to be printed in the same
    // form for the search to match.
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(&comm));
    EXPECT_NE(lines.find(std::string("[") + address + "],module spec has too many exstreams"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("module spec has too many support_get_by_page"), std::string::npos) << lines;
    EXPECT_NE(lines.find("BasicInfoDevComm"), std::string::npos) << lines;
    size_t count = 0;
    // Searching on from at + 1 steps past each hit, so the loop ends when no further match is
    // left.
    for (size_t at = lines.find("too many"); at != std::string::npos; at = lines.find("too many", at + 1)) ++count;
    // Two lists were cut, so two lines: a line per dropped entry would raise this number.
    EXPECT_EQ(count, 2u);
}

// Converts whole replies, where many rules act on one record at once. Every fixture gets its own
// new record, since an uncleared mask would otherwise mix the bits of two devices. A fixture that
// cannot be read ends the test, as the checks after it would have nothing to compare.
TEST(ModuleSpecConversion, Fixtures) {
    ModuleSpecReply camera;
    ASSERT_EQ(modulespectest::fixture("module_capabilities_camera.json", camera), 0);
    auto c = std::make_shared<DeviceModuleSpec>();
    BasicInfoDevComm().applyModuleSpec(camera.function, c);
    EXPECT_EQ(c->appVersion, "2.1.0");
    EXPECT_TRUE(c->led && c->changePwd && c->localStorage && c->msgPush && c->smartCodec);
    EXPECT_FALSE(c->motor);
    EXPECT_FALSE(c->ptz);  // "1.0" is not "1"
    EXPECT_FALSE(c->multiUser);
    EXPECT_EQ(c->network, 3);
    EXPECT_EQ(c->supportEvents, (std::map<int32_t, bool>{{0, true}, {1, true}}));
    // 3 is text (1) with image (2); video would add 4.
    EXPECT_EQ(c->eventNotification, 3);
    EXPECT_EQ(c->playback, 7);
    // 15 is all four preview ways, 1 | 2 | 4 | 8, while playback above has just three names and
    // stops at 7.
    EXPECT_EQ(c->preview, 15);
    EXPECT_EQ(c->videoCodec, 3);
    EXPECT_EQ(c->audio, 3);
    // Three streams are counted but two reach the map, as in the edge case with an unknown name.
    EXPECT_EQ(c->exStreamsNum, 3);
    EXPECT_EQ(c->exStreams, (std::map<std::string, int32_t>{{"jpeg_stream", 2}, {"third_stream", 0}}));
    EXPECT_EQ(c->recordType, 3);
    EXPECT_EQ(c->recordPlanMaxSection, 4);
    // The reply's number takes the place of the 6 that a new record starts with.
    EXPECT_EQ(c->alarmScheduleMaxNum, 8);
    EXPECT_EQ(c->vstrStreamSupportVersion, (std::vector<std::string>{"1.0", "1.2"}));
    EXPECT_EQ(c->streamSupportVersionNum, 2);
    EXPECT_EQ(c->vstrRelaySupportVersion, (std::vector<std::string>{"1.3"}));
    // Stays 0 beside a relay list of one version, because no count rule fills this member.
    EXPECT_EQ(c->relaySupportVersionNum, 0);
    // preview (1) and log (128), the lowest and the highest bit of this mask.
    EXPECT_EQ(c->deviceShare, 129);
    EXPECT_EQ(c->strCustomAreaCompensationResolution, "16*9");
    // expose (1) and focus (32).
    EXPECT_EQ(c->imageList, 33);
    EXPECT_EQ(c->msgAlarmList, 1);
    EXPECT_TRUE(c->supportFaceEnhance && c->supportPeopleCapture);
    // The first two come from the single key "target_track", the third from its own key
    // "target_track_capability".
    EXPECT_TRUE(c->targetTrack && c->supportTargetTrack && c->supportTargetTrackCapability);
    // video (1) and thumbnail (32); it equals the image list's 33 only by chance, as the two masks
    // have separate tables.
    EXPECT_EQ(c->downloadType, 33);
    EXPECT_EQ(c->appBestAfterVersion, 9);
    EXPECT_EQ(c->maxChannelNum, 0);
    EXPECT_EQ(c->supportGetByPage, (std::vector<int32_t>{0}));
    EXPECT_FALSE(c->supportPrivacyProtectionCapability);
    EXPECT_TRUE(c->supportNVRAudioCapability && c->supportCloudCapability);

    ModuleSpecReply recorder;
    ASSERT_EQ(modulespectest::fixture("module_capabilities_recorder.json", recorder), 0);
    auto r = std::make_shared<DeviceModuleSpec>();
    BasicInfoDevComm().applyModuleSpec(recorder.function, r);
    EXPECT_FALSE(r->localStorage);  // the reply's word; the device kind adds it when stored
    EXPECT_EQ(r->maxChannelNum, 16);
    EXPECT_EQ(r->alarmOutputNum, 2);
    EXPECT_TRUE(r->supportAlarmInput && r->supportAlarmOutput && r->supportChannelCapability &&
                r->supportHardDiskCapability);
    // Position carries the meaning here, so the entries that are not "chn_info" keep their place
    // as 0 and are not left out.
    EXPECT_EQ(r->supportGetByPage, (std::vector<int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(r->chmAsyncSupport, 3);
    EXPECT_EQ(r->playback, 1);
    // local (1) and relay (4), without the p2p bit 2.
    EXPECT_EQ(r->preview, 5);
    EXPECT_EQ(r->vstrP2PSupportVersion, (std::vector<std::string>{"2.0"}));
    EXPECT_TRUE(r->vstrStreamSupportVersion.empty());
    // The count follows the same key as the empty list above, so the two agree.
    EXPECT_EQ(r->streamSupportVersionNum, 0);
    EXPECT_EQ(r->storageApiVersion, "3");
    EXPECT_EQ(r->appBestAfterVersion, 7);
    EXPECT_EQ(r->newVersionCapability, (std::vector<std::string>{"image", "audio"}));
    EXPECT_EQ(r->privacyMaskApiVersion, 2);
    EXPECT_EQ(r->streamMaxSessions, 0);
    // 0 and not the 6 of a new record, because the number rule writes this member on every
    // conversion.
    EXPECT_EQ(r->alarmScheduleMaxNum, 0);

    ModuleSpecReply multi;
    ASSERT_EQ(modulespectest::fixture("module_capabilities_multi_sensor.json", multi), 0);
    auto m = std::make_shared<DeviceModuleSpec>();
    BasicInfoDevComm().applyModuleSpec(multi.function, m);
    EXPECT_TRUE(m->supportMultiSensor && m->ptz && m->supportLinkageCapability);
    EXPECT_EQ(m->maxChannelNum, 2);
    // speaker (1) without microphone (2).
    EXPECT_EQ(m->audio, 1);
    EXPECT_EQ(m->appBestAfterVersion, 8);

    // A sensor row completed from the common record converts as one.
    modulespectest::MultiSensorRowsReply rows;
    ASSERT_EQ(modulespectest::fixture("multi_sensor_chn_info.json", rows, {"chn_info_"}), 0);
    // Index 1 is the second sensor; at() throws if the reply has fewer rows, which fails the test.
    // The row is copied, so the merge below does not change the reply.
    RawChannelModuleSpec second = rows.multiSensor.rows.at(1);
    // Has to come before the conversion: a value still empty at that point would be written as
    // false or 0, not looked up in the common record.
    second.mergeFrom(&multi.function);
    // A separate record again: reusing m would leave its audio bit in place, and the last check
    // could pass without the merged row supplying it.
    auto s = std::make_shared<DeviceModuleSpec>();
    BasicInfoDevComm().applyModuleSpec(second, s);
    EXPECT_TRUE(s->ptz && s->motor && s->supportMultiSensor);
    EXPECT_EQ(s->audio, 1);
}

}  // namespace
