// Random-mutation run over the replies of the user, display, calibration
// and tracking requests: mutated replies go through the request functions
// on a scripted channel. Nothing may throw or crash (the sanitizer builds
// run it too), and a reply that is not read leaves the caller's outputs as
// they were.
//
// HALVO_FUZZ_SECONDS sets the time budget of the whole run (10 by
// default); each reader also stops after a fixed number of inputs. The
// seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "business/device/display_dev_comm.h"
#include "business/device/ptz_dev_comm.h"
#include "business/device/user_dev_comm.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/business/device/scripted_request.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::device::ScriptedRequest;
using namespace kbusiness::device;

struct Reader {
    const char* name;
    std::string reply;
    // Runs the request on a channel answering `text`; returns the result and
    // writes a text form of the outputs.
    std::function<int(const std::string& text, std::string& outputs)> run;
};

std::shared_ptr<ScriptedRequest> answering(const std::string& text) {
    auto request = ScriptedRequest::make();
    request->reply(text);
    return request;
}

std::string pointsText(const std::vector<CalibPoint>& points) {
    std::string out;
    for (const CalibPoint& p : points)
        out += std::to_string(p.id) + "," + std::to_string(p.coorX) + "," + std::to_string(p.positionPan) + ";";
    return out;
}

std::vector<Reader> readers() {
    return {
        {"encrypt info",
         R"({"error_code":0,"encrypt_type":["1","2","3"],"key":"MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC","nonce":"ab12","md5_encrypt_type":1})",
         [](const std::string& text, std::string& out) {
             EncryptInfo info;
             info.nonce = "kept";
             const int r = UserDevComm().getEncryptInfo(answering(text), info);
             out = info.nonce + "|" + std::to_string(info.encryptType) + "|" + std::to_string(info.encryptTypes.size());
             return r;
         }},
        {"calibration list",
         R"({"error_code":0,"multi_sensor_linkage":{"manual_calib_point_list":[{"manual_calib_point_list_1":{"id":1,"coor_x":10,"coor_y":20,"position_pan":0.5}},{"manual_calib_point_list_2":{"id":2}}]}})",
         [](const std::string& text, std::string& out) {
             std::vector<CalibPoint> points(1);
             const int r = PtzDevComm().getCalibPointList(answering(text), true, points);
             out = pointsText(points);
             return r;
         }},
        {"calibration status", R"({"error_code":0,"calib_status":2,"calib_progress":0.75})",
         [](const std::string& text, std::string& out) {
             int status = -7;
             double progress = -7;
             const int r = PtzDevComm().checkCalibStatus(answering(text), status, progress);
             out = std::to_string(status) + "|" + std::to_string(progress);
             return r;
         }},
        {"tracking",
         R"({"error_code":0,"multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"on","tracking_duration":"30","scale_rate":"2"}}})",
         [](const std::string& text, std::string& out) {
             PanoramicTrackingConfig config{"kept", -7, -7};
             const int r = PtzDevComm().getPanoramicTracking(answering(text), config);
             out = config.enabled + "|" + std::to_string(config.trackingDuration) + "|" +
                   std::to_string(config.scaleRate);
             return r;
         }},
        {"tracking resume",
         R"({"error_code":0,"multi_sensor_linkage":{"tracking_resume_pos":{"track_position_pan":"0.1","track_position_tilt":"0.2","track_position_zoom":"1"}}})",
         [](const std::string& text, std::string& out) {
             std::string pan = "p", tilt = "t", zoom = "z";
             const int r = PtzDevComm().getTrackingResumePosition(answering(text), pan, tilt, zoom);
             out = pan + "|" + tilt + "|" + zoom;
             return r;
         }},
        {"display", R"({"error_code":0,"display":{"screen":{"brightness":"60","stretch_mode":"1"}}})",
         [](const std::string& text, std::string& out) {
             int brightness = -7, stretch = -7;
             const int r = DisplayDevComm().getDisplayScreenParam(answering(text), brightness, stretch);
             out = std::to_string(brightness) + "|" + std::to_string(stretch);
             return r;
         }},
        {"ringtone", R"({"error_code":0,"ringtone":{"info":{"volume":"60","selected":"1"}}})",
         [](const std::string& text, std::string& out) {
             int volume = -7, selected = -7;
             const int r = DisplayDevComm().getRingtoneInfo(answering(text), volume, selected);
             out = std::to_string(volume) + "|" + std::to_string(selected);
             return r;
         }},
        {"media encryption", R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}}})",
         [](const std::string& text, std::string& out) {
             bool on = true;
             const int r = UserDevComm().getMediaEncryptStatus(answering(text), on);
             out = on ? "on" : "off";
             return r;
         }},
    };
}

TEST(RequestFamiliesFuzz, MutatedRepliesNeverThrowAndLeaveOutputsWhenRefused) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("request families fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::vector<Reader> all = readers();
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = (env ? std::atof(env) : 10.0) / double(all.size());
    constexpr long kMaxInputsPerReader = 5000;

    replyfuzz::Vocabulary words;
    for (const Reader& r : all) words.splices.push_back(r.reply);
    words.names = {"error_code", "multi_sensor_linkage", "manual_calib_point_list", "manual_calib_point_list_3",
                   "calib_status", "calib_progress", "panoramic_tracking_config", "tracking_resume_pos",
                   "display", "screen", "ringtone", "info", "cet", "media_encrypt", "enabled", "encrypt_type",
                   "key", "nonce", "md5_encrypt_type"};
    words.numbered = "manual_calib_point_list_";

    long escaped = 0;
    for (const Reader& reader : all) {
        std::string untouched;
        reader.run("not json at all", untouched);
        const auto start = std::chrono::steady_clock::now();
        long inputs = 0, read = 0;
        while (inputs < kMaxInputsPerReader) {
            if ((inputs & 63) == 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
                break;
            const std::string text = rng() % 2 ? replyfuzz::mutate(rng, reader.reply, words)
                                               : replyfuzz::mutateStructure(rng, reader.reply, words);
            ++inputs;
            try {
                std::string outputs;
                const int result = reader.run(text, outputs);
                if (result == 0) {
                    ++read;
                } else if (result == -600004 && outputs != untouched) {
                    ADD_FAILURE() << reader.name << ": a refused reply changed the outputs: " << text;
                }
            } catch (...) {
                ++escaped;
                ADD_FAILURE() << reader.name << ": an exception escaped for: " << text;
            }
        }
        std::printf("%s: %ld inputs, %ld read, %ld refused\n", reader.name, inputs, read, inputs - read);
        EXPECT_GT(inputs, 0);
    }
    EXPECT_EQ(escaped, 0);
}

}  // namespace
