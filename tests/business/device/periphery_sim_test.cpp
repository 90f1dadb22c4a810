// Media encryption, factory default, display and ringtone settings, the
// close-up moves, calibration and tracking against the simulated camera:
// each request accepted as the device checks it, its reply read into the
// outputs, a set seen by the next get, and the device's own refusal codes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/calib_point.h"
#include "business/device/display_dev_comm.h"
#include "business/device/panoramic_tracking_reply.h"
#include "business/device/ptz_dev_comm.h"
#include "business/device/user_dev_comm.h"
#include "tests/business/device/direct_road.h"

namespace {

using halvo::test::device::DirectRoad;
using halvo::test::device::LoginCamera;
using kbusiness::device::CalibPoint;
using kbusiness::device::DeviceCommParam;
using kbusiness::device::DeviceInfo;
using kbusiness::device::DeviceRequest;
using kbusiness::device::DisplayDevComm;
using kbusiness::device::PanoramicTrackingConfig;
using kbusiness::device::PtzDevComm;
using kbusiness::device::UserDevComm;
using nlohmann::json;

constexpr const char* kPassword = "Adm1n-pw";
// The camera's refusal codes (tests/sim/camera/device_settings.py).
constexpr int kOutOfRange = -40105;
constexpr int kNoChannel = -40106;
constexpr int kNoSuchPoint = -40210;
constexpr int kPointExists = -40211;

class PeripherySimTest : public ::testing::Test {
protected:
    // Starts the camera with `scenario` and the password forms of `args`.
    void start(const json& scenario, std::vector<std::string> args = {"--encrypt-types", "1"}) {
        args.insert(args.end(), {"--account", std::string("admin=") + kPassword});
        ASSERT_TRUE(camera_.start(args, false, scenario)) << camera_.error();
    }
    // A request channel for channel index `channel` (-1: the whole device),
    // of the kind that proves passwords without a login of its own.
    std::shared_ptr<DeviceRequest> request(int channel = -1, const std::string& password = kPassword) {
        auto param = camera_.param(password);
        param->directConnection = 0;
        param->channel = channel;
        return road_.request(param);
    }
    // What the camera's settings module logged for the request with
    // sequence number `seq` (1-based, in all the camera has logged).
    json settingsEntry(size_t seq) const {
        const auto entries = camera_.entries(seq);
        if (entries.size() < seq) return json();
        return entries[seq - 1].value("device_settings", json());
    }
    std::string bodyOf(size_t seq) const {
        const auto entries = camera_.entries(seq);
        return entries.size() < seq ? std::string() : entries[seq - 1].value("body", "");
    }

    DirectRoad road_;
    LoginCamera camera_;
};

std::shared_ptr<DeviceInfo> device() {
    auto d = std::make_shared<DeviceInfo>("cam-1");
    d->setDeviceType(0);
    return d;
}

TEST_F(PeripherySimTest, MediaEncryptionStatusAndTheUserCheckItLeadsTo) {
    struct Row {
        const char* name;
        const char* enabled;
        bool authCompleted;
        const char* password;
        json rules;
        int expected;
        bool flag;  // the device's media-encryption flag afterwards
        bool checked;  // whether check_user_info was sent
    };
    const json locked = json::array(
        {{{"match", {{"module", "cet"}, {"method", "get"}}},
          {"reply", {{"error_code", -40401}, {"data", {{"code", "-40404"}, {"sec_left", "600"}}}}}}});
    const json refused = json::array({{{"match", {{"module", "cet"}}}, {"error_code", -40209}}});
    const Row rows[] = {
        {"off: nothing to prove", "off", false, kPassword, json::array(), 0, false, false},
        {"on, not yet authenticated", "on", false, kPassword, json::array(), -601232, true, false},
        {"on, authenticated, right password", "on", true, kPassword, json::array(), 0, true, true},
        {"on, authenticated, wrong password", "on", true, "not-it", json::array(), -40401, true, true},
        {"locked account", "on", true, kPassword, locked, -40404, false, false},
        {"refused query", "on", true, kPassword, refused, -40209, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LoginCamera camera;
        ASSERT_TRUE(camera.start({"--encrypt-types", "1", "--account", std::string("admin=") + kPassword}, false,
                                 {{"device_settings", {{"media_encrypt", r.enabled}}}, {"rules", r.rules}}))
            << camera.error();
        auto param = camera.param(r.password);
        param->directConnection = 0;
        auto d = device();
        EXPECT_EQ(UserDevComm().getMediaEncrypt(road_.request(param), d, r.authCompleted), r.expected);
        EXPECT_EQ(d->getSettingFlag(-1), r.flag);
        EXPECT_EQ(d->getPassword(), r.expected == 0 && r.checked ? kPassword : "");
        // The user check, when it ran, is the camera's third request
        // (after the media-encryption query and the encryption offer).
        const auto entries = camera.entries(r.checked ? 3 : 1);
        ASSERT_EQ(entries.size(), r.checked ? 3u : 1u);
        EXPECT_EQ(entries[0]["body"], R"({"cet":{"name":"media_encrypt"},"method":"get"})");
        if (r.checked) {
            EXPECT_EQ(entries[2]["user_management"]["command"], "check_user_info");
        }
    }
}

TEST_F(PeripherySimTest, MediaEncryptionSwitchAndFactoryDefaultAreKept) {
    ASSERT_NO_FATAL_FAILURE(start({{"device_settings", json::object()}}));
    UserDevComm users;
    bool on = true;
    ASSERT_EQ(users.getMediaEncryptStatus(request(), on), 0);
    EXPECT_FALSE(on);
    for (bool enable : {true, false, true}) {
        SCOPED_TRACE(enable);
        ASSERT_EQ(users.switchMediaEncrypt(request(), enable), 0);
        on = !enable;
        ASSERT_EQ(users.getMediaEncryptStatus(request(), on), 0);
        EXPECT_EQ(on, enable);
    }
    EXPECT_EQ(bodyOf(2), R"({"cet":{"media_encrypt":{"enabled":"on"}},"method":"set"})");
    EXPECT_EQ(bodyOf(4), R"({"cet":{"media_encrypt":{"enabled":"off"}},"method":"set"})");

    ASSERT_EQ(users.setFactoryDefault(request(), true), 0);
    EXPECT_EQ(bodyOf(8), R"({"method":"set","system":{"basic":{"factory_default":"yes"}}})");
    EXPECT_EQ(settingsEntry(8)["state"]["factory_default"], "yes");
    ASSERT_EQ(users.setFactoryDefault(request(), false), 0);
    EXPECT_EQ(settingsEntry(9)["state"]["factory_default"], "no");
}

TEST_F(PeripherySimTest, DisplayAndRingtoneSetsAreSeenByTheNextGet) {
    ASSERT_NO_FATAL_FAILURE(start({{"device_settings", {{"screen", {{"brightness", "60"}, {"stretch_mode", "0"}}}}}}));
    DisplayDevComm display;
    struct ScreenRow {
        int brightness, stretchMode, expected;
        int readBrightness, readStretch;  // what the next get reads
    };
    const ScreenRow screens[] = {
        {100, 1, 0, 100, 1},
        {101, 1, kOutOfRange, 100, 1},  // the device refuses; nothing changes
        {-5, 0, kOutOfRange, 100, 1},
        {0, 3, 0, 0, 3},
    };
    size_t seq = 0;
    for (const ScreenRow& r : screens) {
        SCOPED_TRACE(r.brightness);
        EXPECT_EQ(display.setDisplayScreenParam(request(), r.brightness, r.stretchMode), r.expected);
        ++seq;
        EXPECT_EQ(json::parse(bodyOf(seq)),
                  json::parse(R"({"display":{"screen":{"brightness":")" + std::to_string(r.brightness) +
                              R"(","stretch_mode":")" + std::to_string(r.stretchMode) + R"("}},"method":"set"})"));
        int brightness = -1, stretch = -1;
        EXPECT_EQ(display.getDisplayScreenParam(request(), brightness, stretch), 0);
        ++seq;
        EXPECT_EQ(brightness, r.readBrightness);
        EXPECT_EQ(stretch, r.readStretch);
    }

    struct VolumeRow {
        int volume, expected, readVolume;
    };
    const VolumeRow volumes[] = {{7, 0, 7}, {-1, kOutOfRange, 7}, {101, kOutOfRange, 7}, {100, 0, 100}};
    for (const VolumeRow& r : volumes) {
        SCOPED_TRACE(r.volume);
        EXPECT_EQ(display.setRingtoneVolume(request(), r.volume), r.expected);
        ++seq;
        EXPECT_EQ(bodyOf(seq), R"({"method":"set","ringtone":{"info":{"volume":")" + std::to_string(r.volume) +
                                   R"("}}})");
        int volume = -1, selected = -1;
        EXPECT_EQ(display.getRingtoneInfo(request(), volume, selected), 0);
        ++seq;
        EXPECT_EQ(volume, r.readVolume);
        EXPECT_EQ(selected, 1);
    }
}

TEST_F(PeripherySimTest, RefusedGetLeavesTheOutputsAlone) {
    const json refusal = {{"match", {{"module", {"display", "ringtone", "multi_sensor_linkage"}}}},
                          {"error_code", -40209}};
    ASSERT_NO_FATAL_FAILURE(start({{"rules", json::array({refusal})}}));
    int a = 11, b = 12;
    EXPECT_EQ(DisplayDevComm().getDisplayScreenParam(request(), a, b), -40209);
    EXPECT_EQ(DisplayDevComm().getRingtoneInfo(request(), a, b), -40209);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 12);
    PanoramicTrackingConfig config;
    config.enabled = "kept";
    EXPECT_EQ(PtzDevComm().getPanoramicTracking(request(), config), -40209);
    EXPECT_EQ(config.enabled, "kept");
    std::vector<CalibPoint> points(1);
    EXPECT_EQ(PtzDevComm().getCalibPointList(request(), true, points), -40209);
    EXPECT_EQ(points.size(), 1u);
}

bool samePoint(const CalibPoint& got, const CalibPoint& want) {
    return got.id == want.id && got.coorX == want.coorX && got.coorY == want.coorY &&
           got.positionPan == want.positionPan && got.positionTilt == want.positionTilt &&
           got.positionZoom == want.positionZoom;
}

// One session of the calibration dialog and the tracking settings page, in
// order: each step's code, then what the reads that follow it give.
TEST_F(PeripherySimTest, MovesCalibrationAndTrackingKeepTheDeviceState) {
    ASSERT_NO_FATAL_FAILURE(start({{"device_settings", json::object()}}));
    PtzDevComm ptz;
    auto closeup = request(1);  // the close-up sensor, wire channel 2
    auto whole = request(-1);
    std::vector<CalibPoint> manual, automatic;
    int32_t status = -1;
    double progress = -1;
    PanoramicTrackingConfig config;
    std::string pan, tilt, zoom;
    auto list = [&](bool isManual, std::vector<CalibPoint>& out) {
        out.clear();
        return ptz.getCalibPointList(whole, isManual, out);
    };

    struct Step {
        const char* name;
        std::function<int()> run;
        int expected;
    };
    const Step moves[] = {
        {"absolute move of the close-up", [&] { return ptz.absoluteMove(closeup, "0.25", "-0.5", "1"); }, 0},
        {"absolute move of the whole device", [&] { return ptz.absoluteMove(whole, "0", "0", "1"); }, kNoChannel},
        {"empty position", [&] { return ptz.absoluteMove(closeup, "", "0", "1"); }, kOutOfRange},
        {"3D positioning", [&] { return ptz.position3D(whole, 5000, 4000, 5000, 4000); }, 0},
        {"close-up at a panorama point", [&] { return ptz.panoramaCloseupMove(whole, 5000, 2500, 0); }, 0},
        {"close-up beyond the picture", [&] { return ptz.panoramaCloseupMove(whole, 5000, 10001, 0); }, kOutOfRange},
        {"manual calibration mode", [&] { return ptz.setCalibMode(whole, true); }, 0},
        {"start calibrating", [&] { return ptz.startCalibrating(whole, true); }, 0},
        {"status while running", [&] { return ptz.checkCalibStatus(whole, status, progress); }, 0},
    };
    for (const Step& s : moves) EXPECT_EQ(s.run(), s.expected) << s.name;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(progress, 50.0);
    EXPECT_EQ(json::parse(bodyOf(1)), json::parse(R"({"method":"do","ptz":{"absolute_move":{"channel":"2",
        "position_pan":"0.25","position_tilt":"-0.5","position_zoom":"1"}}})"));

    const Step points[] = {
        {"aim at a panorama box", [&] { return ptz.manualTracking(whole, 100, 200, 300, 400); }, 0},
        {"add point 4", [&] { return ptz.addCalibPoint(whole, 4); }, 0},
        {"add point 4 again", [&] { return ptz.addCalibPoint(whole, 4); }, kPointExists},
        {"list manual", [&] { return list(true, manual); }, 0},
        {"list automatic", [&] { return list(false, automatic); }, 0},
    };
    for (const Step& s : points) EXPECT_EQ(s.run(), s.expected) << s.name;
    // The point takes the aimed panorama point's centre and the close-up's position.
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_TRUE(samePoint(manual[0], {4, 200, 300, 0.25, -0.5, 1.0}));
    EXPECT_TRUE(automatic.empty());

    const Step edits[] = {
        {"drag point 4", [&] { return ptz.modifyCalibPoint(whole, 4, 10, 20); }, 0},
        {"modify a missing point", [&] { return ptz.modifyCalibPoint(whole, 9, -1, -1); }, kNoSuchPoint},
        {"list manual", [&] { return list(true, manual); }, 0},
        {"status when done", [&] { return ptz.checkCalibStatus(whole, status, progress); }, 0},
        {"stop calibrating", [&] { return ptz.stopCalibrating(whole, true); }, 0},
    };
    for (const Step& s : edits) EXPECT_EQ(s.run(), s.expected) << s.name;
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_TRUE(samePoint(manual[0], {4, 10, 20, 0.25, -0.5, 1.0}));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(progress, 100.0);

    int32_t count = -1;
    EXPECT_EQ(ptz.getMaxCalibPointNum(whole, count), 0);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(ptz.deleteCalibPoint(whole, 9), kNoSuchPoint);
    EXPECT_EQ(ptz.deleteCalibPoint(whole, 4), 0);
    EXPECT_EQ(ptz.addCalibPoint(whole, 5), 0);
    EXPECT_EQ(ptz.clearCalibPoints(whole), 0);
    EXPECT_EQ(list(true, manual), 0);
    EXPECT_TRUE(manual.empty());

    struct TrackingRow {
        const char* name;
        bool enabled;
        int duration, scaleRate, expected;
        const char* readEnabled;
        int readDuration, readScaleRate;
    };
    const TrackingRow tracking[] = {
        {"on, duration 0 sent, scale rate 0 left out", true, 0, 0, 0, "on", 0, 5},
        {"scale rate beyond the device's", true, -1, 11, kOutOfRange, "on", 0, 5},
        {"off with both", false, 45, 3, 0, "off", 45, 3},
        {"enabled alone", true, -1, -1, 0, "on", 45, 3},
    };
    EXPECT_EQ(ptz.getPanoramicTracking(whole, config), 0);
    EXPECT_EQ(config.enabled, "off");
    EXPECT_EQ(config.trackingDuration, 30);
    EXPECT_EQ(config.scaleRate, 5);
    for (const TrackingRow& r : tracking) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ptz.setPanoramicTracking(whole, r.enabled, r.duration, r.scaleRate), r.expected);
        config = PanoramicTrackingConfig();
        EXPECT_EQ(ptz.getPanoramicTracking(whole, config), 0);
        EXPECT_EQ(config.enabled, r.readEnabled);
        EXPECT_EQ(config.trackingDuration, r.readDuration);
        EXPECT_EQ(config.scaleRate, r.readScaleRate);
    }

    EXPECT_EQ(ptz.getTrackingResumePosition(whole, pan, tilt, zoom), 0);
    EXPECT_EQ(pan + "," + tilt + "," + zoom, "0.000000,0.000000,1.000000");
    EXPECT_EQ(ptz.setTrackingInitialPosition(whole), 0);
    EXPECT_EQ(ptz.getTrackingResumePosition(whole, pan, tilt, zoom), 0);
    EXPECT_EQ(pan + "," + tilt + "," + zoom, "0.25,-0.5,1");
    // The page moves back there with what it read.
    EXPECT_EQ(ptz.absoluteMove(closeup, pan, tilt, zoom), 0);
}

}  // namespace
