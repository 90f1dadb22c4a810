// The small capability sections at their edges: values of every JSON kind
// as their records hold them, sections missing, misnamed or of the wrong
// kind, the members the reply check or the reader leaves alone, and what
// the typed capabilities make of the texts held.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/json/dump.h"
#include "tests/business/device/capability_fixtures.h"
#include "tests/business/device/device_fixture.h"
#include "tests/business/device/direct_road.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace json = kbusiness::device::json;
using namespace kbusiness::device;
using capabilitytest::kPlain;
using capabilitytest::Outcome;
using capabilitytest::pruned;
using capabilitytest::readInto;
using capabilitytest::Reader;
using json::Json;

struct ValueRow {
    const char* what;
    Reader read;
    const char* body;
    const char* record;  // the record read, without its empty members
};

const ValueRow kValues[] = {
    // Audio sections.
    {"sampling rates as numbers, flags as true and 1", &readInto<AudioCapabilityReply>,
     R"({"audio_capability":{"device_microphone":{"sampling_rate":[8000,16000],"mute":true,"volume":1}}})",
     R"({"audio_capability":{"device_microphone":{"sampling_rate":["8000","16000"],"mute":"1","volume":"1"}}})"},
    {"a microphone with its channels alone", &readInto<AudioCapabilityReply>,
     R"({"audio_capability":{"device_microphone":{"channels":"2"}}})",
     R"({"audio_capability":{"device_microphone":{"channels":"2"}}})"},
    {"echo cancelling and half duplex kept", &readInto<AudioCapabilityReply>,
     R"({"audio_capability":{"device_microphone":{"echo_cancelling":1,"half_duplex":"0"}}})",
     R"({"audio_capability":{"device_microphone":{"echo_cancelling":"1","half_duplex":"0"}}})"},
    // Fisheye.
    {"mounting and ceiling display modes", &readInto<FishEyeCapabilityReply>,
     R"({"fish_eye":{"capability":{"set_mode":["top","wall"],"top_display_mode":["360D","180D"]}},"error_code":0})",
     R"({"error_code":0,"fish_eye":{"capability":{"set_mode":["top","wall"],"top_display_mode":["360D","180D"]}}})"},
    {"fisheye module without its section", &readInto<FishEyeCapabilityReply>,
     R"({"fish_eye":{"set_mode":["top"]},"error_code":0})", R"({"error_code":0})"},
    {"fisheye module given a string", &readInto<FishEyeCapabilityReply>, R"({"fish_eye":"x"})", R"({"error_code":0})"},
    {"a whole radius", &readInto<FishEyeCapabilityReply>, R"({"fish_eye":{"capability":{"radius":5000}}})",
     R"({"error_code":0,"fish_eye":{"capability":{"radius":"5000"}}})"},
    {"a fractional radius", &readInto<FishEyeCapabilityReply>, R"({"fish_eye":{"capability":{"radius":0.5}}})",
     R"({"error_code":0,"fish_eye":{"capability":{"radius":"0.500000"}}})"},
    // Image switches and image sections.
    {"first sensor's switch alone", &readInto<RawImageSwitchPair>,
     R"({"switch":{"switch_mode":"auto","wtl_intensity_level":3}})",
     R"({"switch":{"switch_mode":"auto","wtl_intensity_level":"3"}})"},
    {"second sensor's switch alone", &readInto<RawImageSwitchPair>, R"({"chn2_switch":{"flip_type":"mirror"}})",
     R"({"chn2_switch":{"flip_type":"mirror"}})"},
    {"both switches apart", &readInto<RawImageSwitchPair>,
     R"({"switch":{"rotate_type":"0"},"chn2_switch":{"rotate_type":"90","clear_licence_plate_mode":"ON"}})",
     R"({"switch":{"rotate_type":"0"},"chn2_switch":{"rotate_type":"90","clear_licence_plate_mode":"ON"}})"},
    {"second sensor's focus alone", &readInto<CombinedCapabilityReply>,
     R"({"image_capability":{"chn2_focus":{"focus_supported":"1"}}})",
     R"({"error_code":0,"image_capability":{"chn2_focus":{"focus_supported":"1"}}})"},
    {"both smart white lamps apart", &readInto<ImageCapabilitySectionsReply>,
     R"({"image_capability":{"smart_white_lamp":{"smart_white_lamp_supported":"1"},"chn2_smart_white_lamp":{"smartwtl_digital_level_supported":"1"}}})",
     R"({"image_capability":{"smart_white_lamp":{"smart_white_lamp_supported":"1"},"chn2_smart_white_lamp":{"smartwtl_digital_level_supported":"1"}}})"},
    {"lamp types and a numeric flag", &readInto<ImageCapabilitySectionsReply>,
     R"({"image_capability":{"supplement_lamp":{"supplement_lamp_type":["ir","white"],"full_color_people_support":1}}})",
     R"({"image_capability":{"supplement_lamp":{"supplement_lamp_type":["ir","white"],"full_color_people_support":"1"}}})"},
    // Mobile network and linkage.
    {"network flags as text and number", &readInto<LTECapabilityReply>,
     R"({"error_code":0,"lte_capability":{"capability":{"nat_support":"1","roaming_support":0}}})",
     R"({"error_code":0,"lte_capability":{"capability":{"nat_support":"1","roaming_support":"0"}}})"},
    {"network flag as true", &readInto<LTECapabilityReply>,
     R"({"lte_capability":{"capability":{"nat_support":true}}})",
     R"({"error_code":0,"lte_capability":{"capability":{"nat_support":"1"}}})"},
    {"linkage section null", &readInto<LinkageCapabilityReply>,
     R"({"error_code":0,"linkage_capability":{"capability":null}})", R"({"error_code":0})"},
    // Low power.
    {"wake-up and both switching kinds", &readInto<LowPowerCapabilityReply>,
     R"({"low_power_capability":{"capability":{"wakeup_supported":"1","autoswitch_type":["power","time"]}}})",
     R"({"error_code":0,"low_power_capability":{"capability":{"wakeup_supported":"1","autoswitch_type":["power","time"]}}})"},
    {"wake-up time as a number", &readInto<LowPowerCapabilityReply>,
     R"({"low_power_capability":{"capability":{"wakeup_time":30}}})",
     R"({"error_code":0,"low_power_capability":{"capability":{"wakeup_time":"30"}}})"},
    // PTZ.
    {"pan range as numbers", &readInto<PTZCapabilityReply>, R"({"ptz":{"capability":{"position_pan_range":[0,360]}}})",
     R"({"ptz":{"capability":{"position_pan_range":["0","360"]}}})"},
    {"plan resume range before the plan types", &readInto<PTZCapabilityReply>,
     R"({"ptz":{"capability":{"plan_resume_time_range":["1","9"],"plan_support_type_list":["2"]}}})",
     R"({"ptz":{"capability":{"plan_support_type_list":["2"],"plan_resume_time_range":["1","9"]}}})"},
    // Disk management.
    {"extra-long storage under another name", &readInto<HarddiskManageReply>,
     R"({"harddisk_manage":{"extra_storage":{"enabled":"on"}}})", R"({"error_code":0})"},
    // System information.
    {"USB slots as a number, other sections untouched", &readInto<RawSystemInfo>,
     R"({"basic_info":{"usb_slot_amount":2}})",
     R"({"basic_info":{"usb_slot_amount":"2"},"clock_status":{"seconds_from_1970":0}})"},
    {"resolutions of mixed kinds", &readInto<RawSystemInfo>, R"({"basic_info":{"support_resolution":["1080P",720]}})",
     R"({"basic_info":{"support_resolution":["1080P","720"]},"clock_status":{"seconds_from_1970":0}})"},
    {"channel count as a number", &readInto<RawSystemInfo>, R"({"basic_info":{"chan_amount":16}})",
     R"({"basic_info":{"chan_amount":"16"},"clock_status":{"seconds_from_1970":0}})"},
    {"channel count as a text", &readInto<RawSystemInfo>, R"({"basic_info":{"chan_amount":"16"}})",
     R"({"basic_info":{"chan_amount":"16"},"clock_status":{"seconds_from_1970":0}})"},
    {"basic information given a string", &readInto<RawSystemInfo>, R"({"basic_info":"x"})",
     R"({"clock_status":{"seconds_from_1970":0}})"},
    // Smart detection.
    {"two detections, one a number", &readInto<SmartDetectionCapabilityReply>,
     R"({"smart_detection":{"capability":{"intrusion_detection":"1","cry_detection":1}},"error_code":0})",
     R"({"error_code":0,"smart_detection":{"capability":{"intrusion_detection":"1","cry_detection":"1"}}})"},
    {"face detection as true", &readInto<SmartDetectionCapabilityReply>,
     R"({"smart_detection":{"capability":{"face_detection":true}}})",
     R"({"error_code":0,"smart_detection":{"capability":{"face_detection":"1"}}})"},
    {"face detection as 1.0", &readInto<SmartDetectionCapabilityReply>,
     R"({"smart_detection":{"capability":{"face_detection":1.0}}})",
     R"({"error_code":0,"smart_detection":{"capability":{"face_detection":"1.000000"}}})"},
    // Playback speeds.
    {"a speed row without its object", &readInto<PlaybackScaleReply>,
     R"({"playback":{"scale_capability":[{"other":{"value":"2"}}]}})",
     R"({"error_code":0,"playback":{"scale_capability":[{}]}})"},
    // Korrin module and the default access point.
    {"AI firmware flag as true", &readInto<CombinedCapabilityReply>,
     R"({"korrin_capability":{"capability":{"ai_firmware_upgrade":true}}})",
     R"({"error_code":0,"korrin_capability":{"capability":{"ai_firmware_upgrade":"1"}}})"},
    {"default access point", &readInto<RawWlan>, R"({"default_ap":{"ssid":"cam_ap","status":"on"}})",
     R"({"default_ap":{"ssid":"cam_ap","status":"on"}})"},
};

TEST(CapabilitySectionValues, ValuesAsTheRecordsHoldThem) {
    for (const ValueRow& r : kValues) {
        SCOPED_TRACE(r.what);
        const Outcome out = r.read("", r.body, capabilitytest::kScaleTable);
        ASSERT_EQ(out.code, 0);
        EXPECT_EQ(pruned(Json::parse(out.after)), Json::parse(r.record)) << out.after;
    }
}

// A value of a kind its member cannot take refuses the whole reply and the
// record keeps what it held.
TEST(CapabilitySectionValues, KindsTheMembersRefuse) {
    const struct {
        const char* what;
        Reader read;
        const char* body;
    } rows[] = {
        {"encodings given a string", &readInto<AudioCapabilityReply>,
         R"({"audio_capability":{"device_microphone":{"encode_type":"G711"}}})"},
        {"microphone rates given a number", &readInto<AudioCapabilityReply>,
         R"({"audio_capability":{"device_microphone":{"sampling_rate":8000}}})"},
        {"mounting modes given a string", &readInto<FishEyeCapabilityReply>,
         R"({"fish_eye":{"capability":{"set_mode":"top"}}})"},
        {"scene modes given a string", &readInto<ImageCapabilitySectionsReply>,
         R"({"image_capability":{"image_scene_mode":{"image_scene_mode_range":"1"}}})"},
        {"night vision modes given a number", &readInto<ImageCapabilitySectionsReply>,
         R"({"image_capability":{"supplement_lamp":{"night_vision_mode_range":2}}})"},
        {"detection flag given an array", &readInto<SmartDetectionCapabilityReply>,
         R"({"smart_detection":{"capability":{"face_detection":["1"]}}})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const Outcome out = r.read("", r.body, kPlain);
        EXPECT_EQ(out.code, kReplyNotJson);
        EXPECT_EQ(out.after, out.before);
    }
}

// What the readers themselves take of "error_code", before or without the
// reply check: some read it after their section, some never read it.
TEST(CapabilitySectionValues, ResultCodesTheReadersKeep) {
    const auto readDirectly = [](auto& record, const char* body) {
        Json doc = Json::parse(body);
        EXPECT_TRUE(json::isOk(json::readRecord(doc, record))) << body;
    };
    {
        FishEyeCapabilityReply reply;
        readDirectly(reply, R"({"fish_eye":{"capability":{}},"error_code":-3})");
        EXPECT_EQ(reply.errorCode, -3);
    }
    {
        LinkageCapabilityReply reply;
        readDirectly(reply, R"({"error_code":7,"linkage_capability":{"capability":null}})");
        EXPECT_EQ(reply.errorCode, 7);
        EXPECT_EQ(json::dumpCompact(json::toJson(reply.section)),
                  json::dumpCompact(json::toJson(RawLinkageCapability{})));
    }
    {
        SmartDetectionCapabilityReply reply;
        readDirectly(reply, R"({"smart_detection":"x","error_code":-5})");
        EXPECT_EQ(reply.errorCode, -5);
    }
    {
        PeopleDetectionCapabilityReply reply;
        readDirectly(reply, R"({"error_code":-40210})");
        EXPECT_EQ(reply.errorCode, -40210);
        EXPECT_EQ(pruned(json::toJson(reply)), Json::parse(R"({"error_code":-40210})"));
    }
    {
        PTZCapabilityReply reply;
        readDirectly(reply, R"({"error_code":-1,"ptz":{"capability":{"speed_pan_max":"9"}}})");
        EXPECT_EQ(reply.errorCode, 0);
        EXPECT_EQ(reply.ptz.speedPanMax, "9");
    }
    {
        ImageCapabilitySectionsReply reply;
        readDirectly(reply, R"({"error_code":5,"image_capability":{}})");
        EXPECT_EQ(reply.errorCode, 0);
        EXPECT_EQ(pruned(json::toJson(reply)), Json::object());
    }
    // Through the reply check a non-zero code is the answer and the record
    // is left as it was.
    const Outcome out = readInto<FishEyeCapabilityReply>(
        "", R"({"fish_eye":{"capability":{"set_mode":["top"]}},"error_code":-40210})", kPlain);
    EXPECT_EQ(out.code, -40210);
    EXPECT_EQ(out.after, out.before);
}

// What the typed capabilities make of the texts held.
TEST(CapabilitySectionValues, TypedCapabilitiesFromTheTexts) {
    using devicetest::makeDevice;
    const BasicInfoDevComm comm;

    // Echo cancelling and half duplex are kept but change nothing typed.
    {
        const auto typedAudio = [&](const char* echo, const char* halfDuplex) {
            auto device = makeDevice(kKindCamera);
            devicetest::setMainSpec(*device, [](DeviceModuleSpec& s) { s.audio = 0x3; });
            RawAudioCapability a;
            a.deviceMicrophone.samplingRate = {"8"};
            a.deviceMicrophone.echoCancelling = echo;
            a.deviceMicrophone.halfDuplex = halfDuplex;
            comm.applyAudioCapability(a, device, -1);
            return json::dumpCompact(json::toJson(*device->getAudioCapability(-1)));
        };
        EXPECT_EQ(typedAudio("1", "1"), typedAudio("0", ""));
    }

    // A capitalised clear licence plate mode is off.
    for (const auto& [mode, on] : {std::pair{"on", true}, std::pair{"ON", false}}) {
        SCOPED_TRACE(mode);
        auto device = makeDevice(kKindCamera);
        RawImageSwitchPair pair;
        pair.imageSwitch.switchMode = "auto";
        pair.imageSwitch.clearLicencePlateMode = mode;
        comm.applyImageSwitch(pair, device, -1);
        ASSERT_NE(device->getImageSwitch(-1), nullptr);
        EXPECT_EQ(device->getImageSwitch(-1)->clearLicencePlateMode, on);
    }

    // A network flag is on only for the text 1.
    for (const auto& [text, on] : {std::pair{"1", true}, std::pair{"1.000000", false}}) {
        SCOPED_TRACE(text);
        auto device = makeDevice(kKindCamera);
        RawLTECapability lte;
        lte.natSupport = text;
        lte.netdetSupport = "1";
        comm.applyLteCapability(lte, device);
        EXPECT_EQ(device->getLteCapabilityFlags()[0], on);
    }

    // Power switching kinds are a mask of the exact names; the local-network
    // wake-up flag speaks in the negative.
    {
        const struct {
            std::vector<std::string> kinds;
            const char* lanUnsupported;
            int32_t mask;
            bool lanWakeupUnsupported;
        } rows[] = {
            {{"power", "time"}, "", 3, false},
            {{"Power"}, "1", 0, true},
            {{"time", "other"}, "0", 2, false},
        };
        for (const auto& r : rows) {
            auto device = makeDevice(kKindCamera);
            RawLowPowerCapability power;
            power.wakeupSupported = "1";
            power.autoswitchType = r.kinds;
            power.lanWakeupUnsupported = r.lanUnsupported;
            comm.applyLowPowerCapability(power, device);
            auto typed = device->getLowPowerCapability();
            ASSERT_NE(typed, nullptr);
            EXPECT_EQ(typed->autoSwitchTypes, r.mask);
            EXPECT_EQ(typed->lanWakeupUnsupported, r.lanWakeupUnsupported);
            EXPECT_TRUE(typed->supportWakeup);
        }
    }

    // PTZ ranges of two entries only, park names of the table only, zoom
    // methods by exact name, tour stay times only with tours on.
    {
        RawPTZCapability p;
        p.positionPanRange = {"0", "360"};
        p.positionTiltRange = {"-10", "90"};
        p.zoomMultipleRange = {"1"};
        p.parkSupported = "1";
        p.parkSupportModeList = {"no such action"};
        p.parkTimeRange = {"10", "60"};
        p.extendZoomMethod = {"smooth", "direct", "other"};
        p.tourSupported = "0";
        p.tourStayTimeRange = {"5", "60"};
        auto device = makeDevice(kKindCamera);
        comm.applyPtzCapability(p, device, -1);
        auto ptz = device->getPTZCapability(-1);
        ASSERT_NE(ptz, nullptr);
        EXPECT_EQ(ptz->pfPositionPanRange, (std::array<float, 2>{0.0f, 360.0f}));
        EXPECT_EQ(ptz->pfZoomMultipleRange, (std::array<float, 2>{}));
        EXPECT_EQ(ptz->piParkSupportList, (std::array<int32_t, 12>{}));
        EXPECT_EQ(ptz->zoomSupportMethods, 3);
        EXPECT_EQ(ptz->tourStayTimeMin, 0);
        EXPECT_EQ(ptz->tourStayTimeMax, 0);
    }

    // A recorder's own loitering flag stays off; line crossing is taken for
    // every device.
    for (int kind : {kKindCamera, kKindRecorder}) {
        SCOPED_TRACE(kind);
        RawSmartDetectionCapability section;
        section.loiteringDetection = "1";
        section.linecrossingDetection = "1";
        auto device = makeDevice(kind);
        comm.applySmartDetectionCapability(section, device, -1);
        auto d = device->getCapabilityCache().smartDetectionCapability.load();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->supportLoiteringDet, kind == kKindCamera);
        EXPECT_TRUE(d->supportLineCrossingDet);
        EXPECT_EQ(section.loiteringDetection, "1");
    }
    // A detection flag is on only for the text 1.
    for (const auto& [text, on] : {std::pair{"1", true}, std::pair{"on", false}, std::pair{"1.000000", false}}) {
        SCOPED_TRACE(text);
        RawSmartDetectionCapability section;
        section.faceDetection = text;
        section.intrusionDetection = "1";
        auto device = makeDevice(kKindCamera);
        comm.applySmartDetectionCapability(section, device, -1);
        EXPECT_EQ(device->getCapabilityCache().smartDetectionCapability.load()->supportFaceDet, on);
    }
}

// The people detection query against the simulated camera: a refusal is
// the query's answer and stores nothing; the answer after it is stored.
TEST(CapabilitySectionValues, PeopleDetectionQueryAnswersTheDevicesRefusal) {
    halvo::test::TempDir dir;
    halvo::test::Simulator camera{halvo::test::Simulator::Kind::Camera};
    std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/default.json");
    nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(scenario.is_object());
    scenario["modules"]["people_detection"] = {{"capability", {{"region_num", "4"}, {"sensitivity_supported", "1"}}}};
    scenario["rules"] = nlohmann::json::array(
        {{{"match", {{"module", "people_detection"}}}, {"times", 1}, {"reply", {{"error_code", -40210}}}}});
    std::ofstream(dir.file("camera.json")) << scenario.dump();
    ASSERT_TRUE(camera.start({"--scenario", dir.file("camera.json"), "--coap-port", "-1"})) << camera.error();

    halvo::test::device::DirectRoad road;
    auto param = std::make_shared<DeviceCommParam>();
    param->deviceId = "cam-1";
    param->directConnection = 1;
    param->host = "127.0.0.1";
    param->port = camera.port("http");
    param->channel = -1;
    auto request = road.request(param);
    auto device = devicetest::makeDevice(kKindCamera);
    const BasicInfoDevComm comm;

    EXPECT_EQ(comm.getPeopleDetectionCapability(request, device), -40210);
    EXPECT_EQ(device->getPeopleDetectionCapability(-1), nullptr);

    ASSERT_EQ(comm.getPeopleDetectionCapability(request, device), 0);
    auto stored = device->getPeopleDetectionCapability(-1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->regionNum, 4);
    EXPECT_TRUE(stored->sensitivitySupported);
}

}  // namespace
