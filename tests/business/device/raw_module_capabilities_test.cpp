// The raw module capability records: their member names against the
// protocol's tables, reading fixtures of a camera, a recorder and a
// multi-sensor camera, and the merge and clear operations.

#include "business/device/raw_module_capabilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_reply.h"
#include "business/device/device_response.h"
#include "business/device/encrypt_info_reply.h"
#include "business/device/error_code_reply.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/module_capabilities_reply.h"
#include "business/device/raw_channel_module_capabilities.h"
#include "business/device/raw_service_port.h"
#include "tests/business/device/module_capabilities_fixtures.h"

namespace {

using namespace kbusiness::device;
using modulespectest::fixture;
using modulespectest::MultiSensorRowsReply;

// The module_spec keys in the order of the protocol's member table.
const std::vector<std::string> kPartKeys = {
        "app_version",
        "led",
        "change_password",
        "local_storage",
        "network",
        "events",
        "event_notification",
        "playback",
        "preview",
        "video_codec",
        "motor",
        "ptz",
        "msg_push",
        "msg_alarm",
        "audio",
        "exstreams",
        "multicast",
        "daynight_subdivision",
        "backlight_coexistence",
        "ir_exposure_control",
        "ir_led_pwm_control",
        "record_type",
        "record_max_slot_cnt",
        "arming_schedule_max_num",
        "capture_enable",
        "alarm_in_enable",
        "alarm_out_enable",
        "alarm_out_num",
        "timing_reboot",
        "wireless_hotspot",
        "storage_api_version",
        "streaming_support_versions",
        "stream_max_sessions",
        "relay_support_versions",
        "p2p_support_versions",
        "video_share",
        "device_share",
        "privacy_mask_api_version",
        "main_resolutions",
        "minor_resolutions",
        "main_bitrate",
        "minor_bitrate",
        "smart_ir_exposure_control",
        "smart_codec",
        "fish_eye",
        "custom_area_compensation",
        "custom_white_balance",
        "custom_auto_mode_exposure_level",
        "ae_weighting_table_resolution",
        "wb_weighting_table_resolution",
        "lens_mask",
        "ftp_client",
        "email_client",
        "smart_detection",
        "iris_first",
        "video_detection_digital_sensitivity",
        "wide_range_inf_sensitivity",
        "wifi_cascade_connection",
        "config_recovery",
        "network_connection_type",
        "playback_scale",
        "image_capability",
        "image_list",
        "msg_alarm_list",
        "msg_alarm_separate_list",
        "personalized_audio_alarm",
        "wifi_connection_info",
        "smart_msg_push_capability",
        "record_audio_switch",
        "video_message",
        "device_share_blacklist_support",
        "force_iframe_support",
        "passenger_flow",
        "heatmap",
        "greeter",
        "multi_user",
        "media_encrypt",
        "auth_encrypt",
        "http_system_state_audio_support",
        "ssl_cer_version",
        "ai_enhance_capability",
        "ai_enhance_range",
        "linkage_capability",
        "corridor_mode",
        "verification_change_password",
        "client_info",
        "multi_sensor",
        "doorbell",
        "target_track",
        "download",
        "auto_ip_configurable",
        "osd_capability",
        "cloud_storage_version",
        "weather_forecast",
        "sound_target_track",
        "reonboarding",
        "audio_lib",
        "audio_alarm_clock",
        "ai_cloud_assistant",
        "audio_command",
        "korrin_msg_push",
        "korrin_config",
        "korrin",
        "korrin_playback_api_version",
        "gb28181",
        "lte",
        "low_power_capability",
        "battery_capability",
        "korrin_thumbnail",
        "ai_firmware_upgrade",
        "remote_upgrade",
        "rtmp",
        "diagnose",
        "network_traffic_control",
        "gb28181_capability",
        "battery",
        "dual_stitching",
        "software_compatibility",
        "doorbell_capability",
        "broadcast_assistant",
        "gat1400",
        "max_channels",
        "support_get_by_page",
        "usb_slot_amount_for_record",
        "raid_support",
        "ipsan_support_num",
        "support_dec_card",
        "video_in_num",
        "support_url_domain",
        "disk_sleep",
        "disk_quota",
        "disk_pack",
        "disk_timing_detect",
        "record_plan_template",
        "disk_badblocks_detect",
        "disk_smart_detect",
        "channel_talk",
        "support_remote_dev",
        "support_fisheye_rectification",
        "chm_support_async_range",
        "halvo_multi_chn_search",
        "support_chn_batch_del",
        "support_set_screen_size",
        "support_freeze_web",
        "support_log_sub_type",
        "support_oneclick_diagnosis",
        "playback_version",
        "support_remote_host",
        "overexposure_people_suppression",
        "storage_capability",
        "new_version_capability_list",
        "music_player",
        "bt_capability",
        "solar_controller_capability",
        "chm_capability",
        "playback_thumb_capability",
        "system_capability",
        "alarm_io_capability",
        "application_market_capability",
        "korrin_capability",
        "playback_capability",
        "cloud_capability",
        "detection_capability",
        "network_capability",
        "camera_displayer_capability",
        "privacy_protection_capability",
        "ai_capability",
        "button_call_capability",
        "remote_web_manage",
        "low_power",
        "harddisk_capability",
        "audio_capability",
        "target_track_capability",
};

// Gives a field's key as text. The two overloads let the name checks treat plain members and
// members reached through a path alike.
template <class T, class M, class C>
std::string headOf(const json::Field<T, M, C>& f) {
    return std::string(f.name);
}

// Joins the steps of a nested member with slashes, so the steps "function" and "module_spec"
// become "function/module_spec".
template <class T, class M, class C, size_t N>
std::string headOf(const json::PathField<T, M, C, N>& f) {
    std::string path;
    // The separator is added only once the path holds something, which keeps a slash from leading
    // the result.
    for (std::string_view step : f.path) path += (path.empty() ? "" : "/") + std::string(step);
    return path;
}

// Lists the keys of a record in the order of its field table. The comparisons below are between
// vectors, so a key in the wrong place fails just as a missing one does.
template <class T>
std::vector<std::string> memberNames() {
    std::vector<std::string> names;
    // All fields arrive as one parameter pack. Folding over the comma operator visits them from
    // left to right, and that keeps the table's order.
    json::applyFields([&](const auto&... f) { (names.push_back(headOf(f)), ...); }, json::RecordFields<T>::fields);
    return names;
}

// Counts the members that are lists of texts. Each type comparison is a bool that adds 0 or 1, and
// declval names the member's type without a record being built.
template <class T>
size_t listMembers() {
    size_t lists = 0;
    json::applyFields(
        [&](const auto&... f) {
            ((lists += std::is_same_v<std::decay_t<decltype(std::declval<T&>().*f.member)>,
                                      std::vector<std::string>>),
             ...);
        },
        json::RecordFields<T>::fields);
    return lists;
}

// Compares the field tables with key lists written out by hand, so that a renamed, dropped or
// moved key shows up even when the records still compile.
TEST(RawModuleSpecRecords, MemberNamesFollowTheTables) {
    // Checks the hand-written list itself first, so an accidental edit to it is not mistaken for a
    // fault in the record.
    ASSERT_EQ(kPartKeys.size(), 173u);
    EXPECT_EQ(memberNames<RawModuleSpec>(), kPartKeys);
    // With 28 lists among 173 keys, 145 members are single texts. A member that changes kind
    // alters this number even though its key stays the same.
    EXPECT_EQ(listMembers<RawModuleSpec>(), 28u);

    // A sensor row has the same keys in the same order, followed by its own two.
    std::vector<std::string> row = kPartKeys;
    row.insert(row.end(), {"sensor_id", "sensor_type"});
    EXPECT_EQ(memberNames<RawChannelModuleSpec>(), row);
    // Still 28, so neither of the two sensor members is a list.
    EXPECT_EQ(listMembers<RawChannelModuleSpec>(), 28u);

    EXPECT_EQ(memberNames<ModuleSpecReply>(), (std::vector<std::string>{"error_code", "function/module_spec"}));
    EXPECT_EQ(memberNames<RawServicePort>(), (std::vector<std::string>{"port"}));
    EXPECT_EQ(memberNames<MediaServerPortReply>(), (std::vector<std::string>{"media_server/main", "error_code"}));
    // The RTSP and VHTTPD ports sit side by side under "cet", so one body can be read into either
    // record.
    EXPECT_EQ(memberNames<RtspPortReply>(), (std::vector<std::string>{"cet/rtsp", "error_code"}));
    EXPECT_EQ(memberNames<VhttpdPortReply>(), (std::vector<std::string>{"cet/vhttpd", "error_code"}));
    EXPECT_EQ(memberNames<ErrorCodeReply>(), (std::vector<std::string>{"error_code"}));
    EXPECT_EQ(memberNames<EncryptInfoReply>(),
              (std::vector<std::string>{"error_code", "encrypt_type", "key", "nonce", "md5_encrypt_type"}));
}

// Every key reaches its own member: a record read from {key: "k<i>"} (or
// [that] for a list) holds the text in exactly one member.
TEST(RawModuleSpecRecords, EveryKeyFillsItsOwnMember) {
    for (size_t i = 0; i < kPartKeys.size(); ++i) {
        SCOPED_TRACE(kPartKeys[i]);
        // The mark carries the index, so it differs from key to key: "led" at index 1 is given
        // "k1".
        const std::string mark = "k" + std::to_string(i);
        // Used only for the types of its members. The first pass over the fields finds the one
        // with this key and notes whether it is a list.
        RawChannelModuleSpec probe;
        bool list = false;
        json::applyFields(
            [&](const auto&... f) {
                ((f.name == kPartKeys[i] ? (void)(list = std::is_same_v<std::decay_t<decltype(probe.*f.member)>,
                                                                            std::vector<std::string>>)
                                         : void()),
                 ...);
            },
            json::RecordFields<RawChannelModuleSpec>::fields);
        // The value has to match the member's kind, because a text sent for a list is refused. So
        // "led" gets "k1", while "network" at index 4 gets ["k4"].
        const json::Json value = json::Json{{kPartKeys[i], list ? json::Json::array({mark}) : json::Json(mark)}};
        // A fresh row for each key, so no mark is left over from an earlier round.
        RawChannelModuleSpec row;
        ASSERT_TRUE(json::isOk(json::read(value, row)));
        size_t holders = 0;
        // The second pass looks at every member, not just the expected one, and counts those that
        // hold the mark.
        json::applyFields(
            [&](const auto&... f) {
                (
                    [&] {
                        // The kind of member is settled at compile time, since a text and a list
                        // cannot be compared with the same expression.
                        const auto& member = row.*f.member;
                        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
                            holders += member == mark;
                        } else {
                            // A list counts only when the mark is its sole entry, so a reader that
                            // added anything else would not pass.
                            holders += member == std::vector<std::string>{mark};
                        }
                    }(),
                    ...);
            },
            json::RecordFields<RawChannelModuleSpec>::fields);
        // Zero would mean that the key was not read at all. A member listed in the table under two
        // keys is visited twice and would give 2.
        EXPECT_EQ(holders, 1u);
    }
}

// Reads whole replies rather than single members, to show that differently typed values in one
// document all end up as the texts the records hold.
TEST(RawModuleSpecRecords, ReadsTheThreeFixtures) {
    ModuleSpecReply camera;
    ASSERT_EQ(fixture("module_capabilities_camera.json", camera), 0);
    const RawModuleSpec& c = camera.function;
    EXPECT_EQ(c.appVersion, "2.1.0");
    EXPECT_EQ(c.led, "1");
    EXPECT_EQ(c.changePassword, "1");  // the number 1
    EXPECT_EQ(c.localStorage, "1");    // true
    EXPECT_EQ(c.ptz, "1.0");           // a text, as sent
    EXPECT_EQ(c.armingScheduleMaxNum, "8");
    // Entries stay in the order the device sent them.
    EXPECT_EQ(c.network, (std::vector<std::string>{"ethernet", "wifi", "4g"}));
    // Compared as plain text: b stands before a and there are spaces after the colons, so sorting
    // or compacting this value would break the match.
    EXPECT_EQ(c.softwareCompatibility, R"({"b": 5, "a": 9})");
    EXPECT_EQ(c.maxChannels, "");
    EXPECT_EQ(c.audioCapability, "1");
    EXPECT_TRUE(c.korrinThumbnail.empty());

    ModuleSpecReply recorder;
    ASSERT_EQ(fixture("module_capabilities_recorder.json", recorder), 0);
    EXPECT_EQ(recorder.function.maxChannels, "16");
    // "chn_info" appears twice and stays twice. Reading neither removes repeats nor drops entries
    // it does not know.
    EXPECT_EQ(recorder.function.supportGetByPage, (std::vector<std::string>{"chn_info", "none", "chn_info", "other"}));
    EXPECT_EQ(recorder.function.raidSupport, (std::vector<std::string>{"raid0", "raid1"}));
    EXPECT_EQ(recorder.function.usbSlotAmountForRecord, "2");

    ModuleSpecReply multi;
    ASSERT_EQ(fixture("module_capabilities_multi_sensor.json", multi), 0);
    EXPECT_EQ(multi.function.multiSensor, "1");
    EXPECT_EQ(multi.function.exstreams.size(), 9u);  // all held; the conversion takes 8

    MultiSensorRowsReply rows;
    // Of the four fixtures, only this one is read with the extra "chn_info_" argument, and its
    // target is a list of sensor rows instead of a single record.
    ASSERT_EQ(fixture("multi_sensor_chn_info.json", rows, {"chn_info_"}), 0);
    // Must hold before the checks go on, since they index up to row 4.
    ASSERT_EQ(rows.multiSensor.rows.size(), 5u);
    const auto& r = rows.multiSensor.rows;
    EXPECT_EQ(r[0].sensorId, "1");
    EXPECT_EQ(r[0].sensorType, "fish_eye");
    EXPECT_EQ(r[0].videoCodec, (std::vector<std::string>{"h265"}));
    EXPECT_EQ(r[1].sensorId, "2");  // the number 2
    EXPECT_EQ(r[1].motor, "1");
    EXPECT_EQ(r[2].sensorId, "2.000000");
    // The same sensor number can arrive as "2" or as "2.000000", depending on how the device wrote
    // it. Sensor ids therefore have to be compared by their leading integer and not as texts.
    EXPECT_EQ(json::leadingInt(r[2].sensorId), 2);
    // The case is kept as sent, so code that compares sensor types has to allow for capitals.
    EXPECT_EQ(r[2].sensorType, "PTZ");
    // A row without its row key, and an element that is not an object, are
    // still rows, empty ones.
    EXPECT_EQ(r[3].sensorId, "");
    EXPECT_EQ(r[4].sensorId, "");
}

// Each case starts from a record that already holds a value, reads one body into it and looks at
// both the code and what is left in the record.
TEST(RawModuleSpecRecords, ReadRules) {
    struct Case {
        const char* name;
        const char* body;
        int result;
        // Runs after refused replies as well, which is how a case shows that a failure changed
        // nothing.
        std::function<void(const RawModuleSpec&)> check;
    };
    // Holds when the seeded app version survived, whether because the key was missing or null or
    // because the reply was refused.
    const auto untouched = [](const RawModuleSpec& s) { EXPECT_EQ(s.appVersion, "old"); };
    // A wrong type is judged by where it stands. A module_spec that is a text is passed over with
    // code 0, but a wrong type inside it refuses the reply. A null member is skipped, while a null
    // inside a list is refused. In ListAsText the good "new" comes with a bad list and is not kept
    // either, so a record is filled as a whole or not at all.
    const Case cases[] = {
        {"EmptyObject", R"({"function":{"module_spec":{}}})", 0,
         [](const RawModuleSpec& s) { EXPECT_EQ(s.appVersion, "old"); }},
        {"NoModuleSpec", R"({"error_code":0,"function":{"other":{}}})", 0, untouched},
        {"FlagAsTrue", R"({"function":{"module_spec":{"led":true}}})", 0,
         [](const RawModuleSpec& s) { EXPECT_EQ(s.led, "1"); }},
        {"FlagAsOnePointZero", R"({"function":{"module_spec":{"led":1.0}}})", 0,
         [](const RawModuleSpec& s) { EXPECT_EQ(s.led, "1.000000"); }},
        {"FlagAsWord", R"({"function":{"module_spec":{"led":"true"}}})", 0,
         [](const RawModuleSpec& s) { EXPECT_EQ(s.led, "true"); }},
        {"Null", R"({"function":{"module_spec":{"app_version":null}}})", 0, untouched},
        {"ListOfNumbers", R"({"function":{"module_spec":{"network":[1,2]}}})", 0,
         [](const RawModuleSpec& s) { EXPECT_EQ(s.network, (std::vector<std::string>{"1", "2"})); }},
        {"ListAsText", R"({"function":{"module_spec":{"app_version":"new","network":"wifi"}}})", kReplyNotJson,
         untouched},
        {"TextAsArray", R"({"function":{"module_spec":{"app_version":["new"]}}})", kReplyNotJson, untouched},
        {"NullInList", R"({"function":{"module_spec":{"audio":["speaker",null]}}})", kReplyNotJson, untouched},
        {"ModuleSpecAsText", R"({"function":{"module_spec":"x"}})", 0, untouched},
        {"DeviceCode", R"({"error_code":-40106})", -40106, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSpecReply reply;
        // The seed that the untouched check looks for. It differs from "new", the value that the
        // refused bodies try to write.
        reply.function.appVersion = "old";
        DeviceResponse response;
        response.body = c.body;
        // The result is the device's own error_code when the body carries one, as in the
        // DeviceCode case with -40106.
        EXPECT_EQ(parseNormalisedReply(reply, response, ChannelContext(), {}, {}), c.result);
        c.check(reply.function);
    }
}

// The port records share one rule: a port that is missing, null or of the wrong shape leaves the
// text empty and is not an error. Callers have to test for the empty text themselves.
TEST(RawModuleSpecRecords, PortReplies) {
    const char* camera = R"({"error_code":0,"cet":{"rtsp":{"port":554}}})";
    RtspPortReply rtsp;
    VhttpdPortReply vhttpd;
    // One body is read twice. It has an "rtsp" entry but no "vhttpd" entry, so the second read
    // succeeds with an empty port.
    ASSERT_EQ(parseDeviceReply(camera, rtsp), 0);
    ASSERT_EQ(parseDeviceReply(camera, vhttpd), 0);
    EXPECT_EQ(rtsp.port.port, "554");
    EXPECT_EQ(vhttpd.port.port, "");
    MediaServerPortReply media;
    // Here the device's code of -2 does not become the result: parseDeviceReply returns 0 and
    // leaves the code in the record, so the caller has to look at errorCode. The port is a bare
    // text where an object is expected, and it is passed over.
    ASSERT_EQ(parseDeviceReply(R"({"error_code":-2,"media_server":{"main":"8000"}})", media), 0);
    EXPECT_EQ(media.port.port, "");
    EXPECT_EQ(media.errorCode, -2);
    ASSERT_EQ(parseDeviceReply(R"({"media_server":{"main":{"port":null}}})", media), 0);
    EXPECT_EQ(media.port.port, "");
    // Goes into the record used twice already. Its port was still empty, so "8800" can only come
    // from this body.
    ASSERT_EQ(parseDeviceReply(R"({"media_server":{"main":{"port":"8800"}}})", media), 0);
    EXPECT_EQ(media.port.port, "8800");
}

// A merge fills gaps: an empty text takes the common value, and a list gains the entries it lacks.
// Each case prepares both records, merges and checks the result.
TEST(RawModuleSpecMerge, MergeFrom) {
    struct Case {
        const char* name;
        std::function<void(RawModuleSpec& mine, RawModuleSpec& common)> given;
        std::function<void(const RawModuleSpec&)> check;
    };
    // Only emptiness decides for a text, so an own "0" counts as set and is not replaced by "1".
    // Removing repeats applies to what is added and not to what was there: {"a","a"} stays as it
    // is and gains "b".
    const Case cases[] = {
        {"EmptyTextTakesCommon", [](RawModuleSpec&, RawModuleSpec& o) { o.ptz = "1"; },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.ptz, "1"); }},
        {"OwnTextStays", [](RawModuleSpec& m, RawModuleSpec& o) { m.ptz = "0"; o.ptz = "1"; },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.ptz, "0"); }},
        {"ListsGainWhatTheyLack",
         [](RawModuleSpec& m, RawModuleSpec& o) {
             m.playback = {"local"};
             // "local" is passed over because the record has it already. "p2p" and "relay" are
             // then appended in the order they have here.
             o.playback = {"p2p", "local", "relay"};
         },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.playback, (std::vector<std::string>{"local", "p2p", "relay"})); }},
        {"RepeatsInTheCommonListOnce", [](RawModuleSpec&, RawModuleSpec& o) { o.audio = {"a", "a"}; },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.audio, (std::vector<std::string>{"a"})); }},
        {"OwnRepeatsStay", [](RawModuleSpec& m, RawModuleSpec& o) { m.audio = {"a", "a"}; o.audio = {"b"}; },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.audio, (std::vector<std::string>{"a", "a", "b"})); }},
        {"AudioCapabilityNeverMerged", [](RawModuleSpec&, RawModuleSpec& o) { o.audioCapability = "1"; },
         [](const RawModuleSpec& s) { EXPECT_EQ(s.audioCapability, ""); }},
        {"LastMembersToo",
         [](RawModuleSpec&, RawModuleSpec& o) {
             // The last key in the table, set together with a list from near the end, so a merge
             // that stopped short of the final members would fail.
             o.targetTrackCapability = "1";
             o.newVersionCapabilityList = {"image"};
         },
         [](const RawModuleSpec& s) {
             EXPECT_EQ(s.targetTrackCapability, "1");
             EXPECT_EQ(s.newVersionCapabilityList, (std::vector<std::string>{"image"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawModuleSpec mine;
        RawModuleSpec common;
        c.given(mine, common);
        mine.mergeFrom(&common);
        c.check(mine);
        // Works on a copy, so the merged record stays available for comparison. The second merge
        // must find nothing left to add, which also shows that list entries do not pile up.
        RawModuleSpec twice = mine;
        twice.mergeFrom(&common);
        EXPECT_TRUE(json::equalValues(twice, mine)) << "merging twice equals merging once";
    }
    RawModuleSpec self;
    self.audio = {"a"};
    // Appending to a list while walking the same list could go on without end or read moved
    // memory, so merging a record with itself has to leave it as it was.
    self.mergeFrom(&self);
    // A null pointer is allowed and changes nothing.
    self.mergeFrom(nullptr);
    EXPECT_EQ(self.audio, (std::vector<std::string>{"a"}));

    // A sensor row merges as a RawModuleSpec; its own members stay.
    RawChannelModuleSpec row;
    // The common record has no sensor members, so a merge has nothing to put in place of this id.
    row.sensorId = "2";
    RawModuleSpec common;
    common.videoCodec = {"h264"};
    row.mergeFrom(&common);
    EXPECT_EQ(row.videoCodec, (std::vector<std::string>{"h264"}));
    EXPECT_EQ(row.sensorId, "2");
}

// A device's lists are as long as its reply lets them be: a merge of two
// lists of a few hundred thousand entries each ends at once and keeps the
// order and the once-only rule of the short cases above.
TEST(RawModuleSpecMerge, LongListsMergeAtOnce) {
    // Large enough for a quadratic merge to stand out: 300000 entries against 300000 would mean
    // tens of billions of comparisons.
    constexpr size_t kEntries = 300000;
    // Shared ownership is needed because the merging thread may still be running after the test
    // has given up. Its lambda holds its own references, so the records stay alive until it ends.
    auto mine = std::make_shared<RawModuleSpec>();
    auto common = std::make_shared<RawModuleSpec>();
    for (size_t i = 0; i < kEntries; ++i) mine->network.push_back("m" + std::to_string(i));
    // Every other common entry is one the row holds already; the new ones
    // come twice, the second time to be passed over.
    for (size_t i = 0; i < kEntries; ++i)
        common->network.push_back(i % 2 == 0 ? "m" + std::to_string(i) : "c" + std::to_string(i / 2));
    // "c0" to "c9" are already in the list from the loop above, at the odd positions 1 to 19. A
    // merge that checked only the row's own entries would add them a second time.
    for (size_t i = 0; i < 10; ++i) common->network.push_back("c" + std::to_string(i));
    // A walk of the list per entry would take minutes; the deadline only
    // bounds a failing run.
    auto done = std::make_shared<std::promise<void>>();
    // Taken before the thread starts, so there is something to wait on however quickly the merge
    // ends.
    std::future<void> merged = done->get_future();
    // Detached because joining would wait for a slow merge without limit and defeat the deadline.
    std::thread([mine, common, done] {
        mine->mergeFrom(common.get());
        done->set_value();
    }).detach();
    // A ready future also means that the thread's writes are visible here, so the list can be read
    // without a lock. On a timeout the test returns at once and does not touch the list the thread
    // is still changing.
    ASSERT_EQ(merged.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // 300000 own entries plus 150000 new ones, 450000 in all. The common list has 300010 entries,
    // of which 150000 are held already and 10 are repeats.
    ASSERT_EQ(mine->network.size(), kEntries + kEntries / 2);
    // The last own entry is still at index 299999, so the additions went behind the row's entries
    // and not between them.
    EXPECT_EQ(mine->network[kEntries - 1], "m" + std::to_string(kEntries - 1));
    for (size_t i = 0; i < kEntries / 2; ++i) {
        // Entry 300000 must be "c0" and entry 449999 "c149999", the order in which the common list
        // first names them.
        if (mine->network[kEntries + i] != "c" + std::to_string(i)) {
            ADD_FAILURE() << "entry " << kEntries + i << " is " << mine->network[kEntries + i];
            // One wrong entry usually shifts all those after it, so the loop stops at the first
            // one instead of reporting up to 150000 failures.
            break;
        }
    }
}

// Clearing works on a fixed set of members. One of them is emptied in the common record when the
// whole-device record holds something for it.
TEST(RawModuleSpecMerge, ClearFieldsAlsoIn) {
    RawModuleSpec common;
    RawModuleSpec whole;
    common.ptz = "1";
    whole.ptz = "1";
    common.timingReboot = "1";  // not in the whole-device record: stays
    common.led = "1";           // not one of the sixteen: stays
    whole.led = "1";
    // The two lists differ and the common one is still emptied. What counts is that the other
    // record has a value, not that the values are equal.
    common.videoCodec = {"h264"};
    whole.videoCodec = {"h265"};
    common.systemCapability = "1";
    // "0" is a text like any other here, so it counts as a value and causes the common one to be
    // cleared.
    whole.systemCapability = "0";
    common.privacyMaskApiVersion = "2";
    whole.privacyMaskApiVersion = "3";
    common.clearFieldsAlsoIn(&whole);
    EXPECT_EQ(common.ptz, "");
    EXPECT_EQ(common.timingReboot, "1");
    EXPECT_EQ(common.led, "1");
    EXPECT_TRUE(common.videoCodec.empty());
    EXPECT_EQ(common.systemCapability, "");
    EXPECT_EQ(common.privacyMaskApiVersion, "");
    // The record passed in is only consulted and keeps its own value.
    EXPECT_EQ(whole.ptz, "1");
    // As with merging, a null pointer is allowed and changes nothing.
    common.clearFieldsAlsoIn(nullptr);
    EXPECT_EQ(common.led, "1");

    // All sixteen, and nothing else, go when both records hold every key.
    RawModuleSpec full;
    // The braces suit both kinds of member: a text becomes "1" and a list becomes a list with the
    // one entry "1". No member is then empty before the clearing.
    json::applyFields([&](const auto&... f) { ((full.*f.member = std::decay_t<decltype(full.*f.member)>{"1"}), ...); },
               RawModuleSpec::fields);
    RawModuleSpec cleared = full;
    // Clears a copy against the original, so the values being consulted do not vanish while the
    // copy is emptied.
    cleared.clearFieldsAlsoIn(&full);
    size_t emptied = 0;
    // Both texts and lists have empty(), so one expression serves for all members.
    json::applyFields([&](const auto&... f) { ((emptied += (cleared.*f.member).empty()), ...); }, RawModuleSpec::fields);
    // Since every member started out filled, this is exactly the number cleared, and the other 157
    // of the 173 kept their value. Adding a member to the cleared set means changing this number
    // too.
    EXPECT_EQ(emptied, 16u);
}

}  // namespace
