/*
 * Runs the PtzDevComm and DisplayDevComm calls against a ScriptedRequest, which records what is
 * sent and plays back scripted replies, so no device is needed. One table of calls with their
 * expected texts feeds the three PeripheryRequests tests: what goes out, what is refused before
 * sending, and which error codes come back. The PtzReplies tests work the other way round: they
 * script a body, make one call and compare the result code and the output arguments. Outputs there
 * are mostly seeded with values the reader would not produce, so an output left alone can be told
 * from one that was written.
 */
#include "business/device/ptz_dev_comm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business/device/device_request_error.h"
#include "business/device/display_dev_comm.h"
#include "tests/business/device/scripted_request.h"
#include "tests/support/child_process.h"

namespace {

using halvo::test::device::ScriptedRequest;
using kbusiness::device::CalibPoint;
using kbusiness::device::DeviceRequest;
using kbusiness::device::DisplayDevComm;
using kbusiness::device::PanoramicTrackingConfig;
using kbusiness::device::PtzDevComm;
namespace error = kbusiness::device::error;

// Result of a read whose reply cannot be used. It covers more than broken JSON: a well-formed body
// with a member of the wrong type, such as "calib_status":"3", gives it too.
constexpr int kNotJson = -600004;

// One call with its expected text. The call takes the request as an argument, so the same row can
// run against a working request, a null one, one without a parameter record and one that replies
// with an error.
struct RequestRow {
    const char* name;
    // Holds the call with its arguments already fixed. Output arguments are locals inside the
    // lambda and are dropped, so a row is judged by its result code and its sent text alone.
    std::function<int(std::shared_ptr<DeviceRequest>)> call;
    const char* text;  // canonical form: compact, members in byte order
    // The absolute move writes this number plus one, so 1 goes out as "2", but -1 stays "-1". The
    // panorama and 3D rows set 3 and 5 here, and their texts still carry "1" and "2".
    int channel = 0;   // the request channel's own channel
};

// The request texts of every family, as the device protocol gives them.
std::vector<RequestRow> requestRows() {
    // The lambdas below capture by value, so each row keeps its own copy and stays usable after
    // this function returns. The copies are const inside the lambdas, so the methods called on
    // them have to be const.
    PtzDevComm ptz;
    DisplayDevComm display;
    // Several rows pin down which values are left out. A negative y drops both coordinates of a
    // point, even with x at 5. Tracking duration is left out at -1 but sent at 0, while the rate
    // is left out at both. Other odd values go out as given: an x of -5, a y of 10001, a volume of
    // -3.
    return {
        {"absolute move on channel 1", [=](auto r) { return ptz.absoluteMove(r, "0.5", "-0.25", ""); },
         R"({"method":"do","ptz":{"absolute_move":{"channel":"2","position_pan":"0.5","position_tilt":"-0.25","position_zoom":""}}})", 1},
        {"absolute move on the whole device", [=](auto r) { return ptz.absoluteMove(r, "1", "2", "3"); },
         R"({"method":"do","ptz":{"absolute_move":{"channel":"-1","position_pan":"1","position_tilt":"2","position_zoom":"3"}}})", -1},
        {"panorama close-up move", [=](auto r) { return ptz.panoramaCloseupMove(r, -5, 10001, 0); },
         R"({"method":"do","panorama_closeup":{"absolute_move":{"channel":"1","position_x":"-5","position_y":"10001"}}})", 3},
        {"3D positioning", [=](auto r) { return ptz.position3D(r, 1, 2, 3, 4); },
         R"({"method":"do","ptz":{"position3D":{"channel":"2","end_position_pan":"3","end_position_tilt":"4","start_position_pan":"1","start_position_tilt":"2"}}})", 5},
        {"start manual", [=](auto r) { return ptz.startCalibrating(r, true); },
         R"({"method":"do","multi_sensor_linkage":{"start_calibrating":{"type":"manual"}}})"},
        {"stop auto", [=](auto r) { return ptz.stopCalibrating(r, false); },
         R"({"method":"do","multi_sensor_linkage":{"stop_calibrating":{"type":"auto"}}})"},
        {"calibration mode", [=](auto r) { return ptz.setCalibMode(r, false); },
         R"({"method":"set","multi_sensor_linkage":{"calibration":{"calib_mode":"auto"}}})"},
        {"status", [=](auto r) { int s; double p; return ptz.checkCalibStatus(r, s, p); },
         R"({"method":"do","multi_sensor_linkage":{"check_calib_status":0}})"},
        {"point count", [=](auto r) { int n; return ptz.getMaxCalibPointNum(r, n); },
         R"({"method":"get","multi_sensor":{"name":"calib_capability"}})"},
        {"manual points", [=](auto r) { std::vector<CalibPoint> p; return ptz.getCalibPointList(r, true, p); },
         R"({"method":"get","multi_sensor_linkage":{"table":"manual_calib_point_list"}})"},
        {"auto points", [=](auto r) { std::vector<CalibPoint> p; return ptz.getCalibPointList(r, false, p); },
         R"({"method":"get","multi_sensor_linkage":{"table":"auto_calib_point_list"}})"},
        {"add point 0", [=](auto r) { return ptz.addCalibPoint(r, 0); },
         R"({"method":"do","multi_sensor_linkage":{"add_calib_point":{"id":"0"}}})"},
        {"move point", [=](auto r) { return ptz.modifyCalibPoint(r, 7, 0, 10000); },
         R"({"method":"do","multi_sensor_linkage":{"modify_calib_point":{"coor_x":"0","coor_y":"10000","id":"7"}}})"},
        {"point id alone when y is negative", [=](auto r) { return ptz.modifyCalibPoint(r, 7, 5, -1); },
         R"({"method":"do","multi_sensor_linkage":{"modify_calib_point":{"id":"7"}}})"},
        {"delete negative id", [=](auto r) { return ptz.deleteCalibPoint(r, -3); },
         R"({"method":"do","multi_sensor_linkage":{"delete_calib_point":{"id":"-3"}}})"},
        {"clear points", [=](auto r) { return ptz.clearCalibPoints(r); },
         R"({"method":"do","multi_sensor_linkage":{"clear_calib_point":0}})"},
        {"manual tracking of one point", [=](auto r) { return ptz.manualTracking(r, 40, 50, 40, 50); },
         R"({"method":"do","multi_sensor_linkage":{"manual_tracking":{"end_position_x":"40","end_position_y":"50","start_position_x":"40","start_position_y":"50"}}})"},
        {"tracking settings", [=](auto r) { PanoramicTrackingConfig c; return ptz.getPanoramicTracking(r, c); },
         R"({"method":"get","multi_sensor_linkage":{"name":"panoramic_tracking_config"}})"},
        {"tracking on alone", [=](auto r) { return ptz.setPanoramicTracking(r, true, -1, -1); },
         R"({"method":"set","multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"on"}}})"},
        {"tracking duration 0, no rate 0", [=](auto r) { return ptz.setPanoramicTracking(r, false, 0, 0); },
         R"({"method":"set","multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"off","tracking_duration":"0"}}})"},
        {"tracking with rate", [=](auto r) { return ptz.setPanoramicTracking(r, true, 30, 2); },
         R"({"method":"set","multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"on","scale_rate":"2","tracking_duration":"30"}}})"},
        {"initial position", [=](auto r) { return ptz.setTrackingInitialPosition(r); },
         R"({"method":"do","multi_sensor_linkage":{"set_tracking_initial_position":0}})"},
        {"resume position", [=](auto r) { std::string a, b, c; return ptz.getTrackingResumePosition(r, a, b, c); },
         R"({"method":"get","multi_sensor_linkage":{"name":"tracking_resume_pos"}})"},
        {"display screen", [=](auto r) { int a, b; return display.getDisplayScreenParam(r, a, b); },
         R"({"display":{"name":"screen"},"method":"get"})"},
        {"ringtone", [=](auto r) { int a, b; return display.getRingtoneInfo(r, a, b); },
         R"({"method":"get","ringtone":{"name":"info"}})"},
        {"negative volume", [=](auto r) { return display.setRingtoneVolume(r, -3); },
         R"({"method":"set","ringtone":{"info":{"volume":"-3"}}})"},
        {"brightness and stretch", [=](auto r) { return display.setDisplayScreenParam(r, 100, 1); },
         R"({"display":{"screen":{"brightness":"100","stretch_mode":"1"}},"method":"set"})"},
    };
}

// Each text is compared twice: with the literal in its row, and with what jq makes of it. The
// second check covers the literals themselves, since a row with members in the wrong order could
// otherwise agree with equally wrong code.
TEST(PeripheryRequests, TextsAreTheProtocolsCanonicalForm) {
    std::string all;
    std::vector<std::string> sentTexts;
    for (const RequestRow& row : requestRows()) {
        SCOPED_TRACE(row.name);
        auto request = ScriptedRequest::make();
        // Has to be set before the call, because the absolute move reads the channel from this
        // record while it builds its text.
        request->getCommParam()->channel = row.channel;
        // No reply is scripted here, and the reads among the rows are still expected to return 0,
        // so the result says nothing about reply parsing.
        EXPECT_EQ(row.call(request), 0);
        // Stops the test when nothing was sent, since the lines below index the first entry. It
        // also rules out a call that sends twice.
        ASSERT_EQ(request->sent.size(), 1u);
        EXPECT_EQ(request->sent[0].text, row.text);
        // The same pair is expected for every row, so rows differ in their text and not in how
        // they are sent.
        EXPECT_EQ(request->flags[0], std::make_pair(1, -1));
        sentTexts.push_back(request->sent[0].text);
        // jq reads a stream of values and ends each one it prints with a newline, so the newline
        // added here lets its whole output be compared with the whole input.
        all += request->sent[0].text + "\n";
    }
    // jq's canonical form (sorted members, compact) of what went out is the
    // text itself.
    const auto jq = halvo::test::runCommand({"jq", "-cS", "."}, all);
    // A text that is not valid JSON makes jq exit with an error, and its own message is then shown
    // with the failure.
    ASSERT_EQ(jq.exitCode, 0) << jq.err;
    // A text with "method" ahead of "display" would come back with the two swapped and fail here,
    // as would one with a space after a colon.
    EXPECT_EQ(jq.out, all);
}

// Two different gaps give the same code: no request object at all, and a request object whose
// parameter record is null.
TEST(PeripheryRequests, NothingIsSentWithoutAChannelOrItsRecord) {
    for (const RequestRow& row : requestRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(nullptr), error::kChannelMissing);
    }
    // A channel without a parameter record has no device behind it: the
    // product's channel answers such a send with code 0 and no body, so a
    // set sent through it would read as the device's yes.
    for (const RequestRow& row : requestRows()) {
        SCOPED_TRACE(row.name);
        // Built directly rather than through make(), whose requests carry the parameter record
        // that the other tests write the channel into.
        auto bare = std::make_shared<ScriptedRequest>(nullptr);
        EXPECT_EQ(row.call(bare), error::kChannelMissing);
        // The code alone would not show that the refusal came before the send, so the list of sent
        // texts has to be empty as well.
        EXPECT_TRUE(bare->sent.empty());
    }
}

// Error codes come from two places, the error_code inside the reply body and the transport's own
// result. Both have to reach the caller unchanged, whichever method was called.
TEST(PeripheryRequests, RefusalsAndTransportCodesPassThroughAndLeaveOutputs) {
    for (const RequestRow& row : requestRows()) {
        SCOPED_TRACE(row.name);
        auto refused = ScriptedRequest::make();
        refused->getCommParam()->channel = row.channel;
        refused->reply(R"({"error_code":-40106})");
        EXPECT_EQ(row.call(refused), -40106);
        auto lost = ScriptedRequest::make();
        // The body is empty as well as the transport failing. The result has to be the transport's
        // -7 and not the code for an unreadable reply.
        lost->reply("", -7);
        EXPECT_EQ(row.call(lost), -7);
    }
}

// The same HTML body gives two results. A move has nothing to read from its reply, so it reports
// 0; a read has no values to hand out, so it fails and must not touch its outputs.
TEST(PtzReplies, MovesCountAnUnreadableReplyAsDoneButReadsRefuseIt) {
    PtzDevComm ptz;
    auto move = ScriptedRequest::make();
    move->reply("<html>busy</html>");
    EXPECT_EQ(ptz.absoluteMove(move, "1", "1", "1"), 0);

    // Neither 9 nor 9.5 is a value the reader falls back on: a reply without these members gives
    // status 1 and progress 0.
    int status = 9;
    double progress = 9.5;
    auto read = ScriptedRequest::make();
    read->reply("<html>busy</html>");
    EXPECT_EQ(ptz.checkCalibStatus(read, status, progress), kNotJson);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(progress, 9.5);
}

TEST(PtzReplies, CalibrationStatusAndCount) {
    // Expected outcome for one body. In the refused rows, status and progress repeat the seeds
    // used in the loop, meaning that neither output was written.
    struct Row {
        const char* body;
        int result;
        int status;
        double progress;
    };
    // The two members differ in what they accept. A boolean status is let through and ends as 1,
    // the value a missing status gives too, while a boolean progress is refused. A status sent as
    // text is refused even when it holds a number.
    const Row statusRows[] = {
        {R"({"error_code":0,"calib_status":3,"calib_progress":100})", 0, 3, 100.0},
        {R"({"error_code":0,"calib_progress":0.5})", 0, 1, 0.5},  // no status: still running
        {R"({"error_code":0,"multi_sensor_linkage":{"calib_status":3}})", 0, 1, 0.0},  // top level only
        {R"({"error_code":0,"calib_status":true})", 0, 1, 0.0},
        {R"({"error_code":0,"calib_status":"3"})", kNotJson, -5, -5.0},
        {R"({"error_code":0,"calib_progress":true})", kNotJson, -5, -5.0},
    };
    PtzDevComm ptz;
    for (const Row& r : statusRows) {
        SCOPED_TRACE(r.body);
        auto request = ScriptedRequest::make();
        request->reply(r.body);
        // Both seeds are negative and the accepted rows expect no negative value, so a reader that
        // forgot to write an output would be noticed.
        int status = -5;
        double progress = -5.0;
        EXPECT_EQ(ptz.checkCalibStatus(request, status, progress), r.result);
        EXPECT_EQ(status, r.status);
        EXPECT_DOUBLE_EQ(progress, r.progress);
    }
    struct CountRow {
        const char* body;
        int result;
        int count;
    };
    // The count is read more loosely than the status. 12.5 is cut to 12, and a text gives its
    // leading integer, so " -4x" skips the space, reads -4 and ignores the x. A missing member is
    // 0 with success, but an array is refused.
    const CountRow countRows[] = {
        {R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":12}}})", 0, 12},
        {R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":"12"}}})", 0, 12},
        {R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":12.5}}})", 0, 12},
        {R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":" -4x"}}})", 0, -4},
        {R"({"error_code":0})", 0, 0},
        {R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":[1]}}})", kNotJson, -1},
        {"not json", kNotJson, -1},
    };
    for (const CountRow& r : countRows) {
        SCOPED_TRACE(r.body);
        auto request = ScriptedRequest::make();
        request->reply(r.body);
        // The accepted rows expect 12, -4 or 0, so -1 can only mean that the count was left alone.
        int count = -1;
        EXPECT_EQ(ptz.getMaxCalibPointNum(request, count), r.result);
        EXPECT_EQ(count, r.count);
    }
}

TEST(PtzReplies, PointTablesAreReadByTheirNumberedRows) {
    // Each list element wraps its row in an object whose single key ends in the row number. The
    // body carries both tables, so reading one must not pick up the other. The note in the last
    // row holds a text that looks like a row key and must not be taken for one.
    const std::string body = R"({"error_code":0,"multi_sensor_linkage":{
        "manual_calib_point_list":[
          {"manual_calib_point_list_1":{"id":1,"coor_x":100,"coor_y":200.9,"position_pan":0.5,
            "position_tilt":-0.25,"position_zoom":1,"position_pan_in_ang":45,"position_tilt_in_ang":-10.5,
            "position_zoom_in_scale":2}},
          {"manual_calib_point_list_x":{"id":9}},
          {"manual_calib_point_list_12":{"id":12,"note":"manual_calib_point_list_3"}}],
        "auto_calib_point_list":[{"auto_calib_point_list_1":{"id":50}}]}})";
    PtzDevComm ptz;
    std::vector<CalibPoint> points;
    auto request = ScriptedRequest::make();
    // One reply is queued for each of the two manual reads below.
    request->reply(body).reply(body);
    ASSERT_EQ(ptz.getCalibPointList(request, true, points), 0);
    // Three points and not two: the element with the key ending in x still takes a place in the
    // result.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].id, 1);
    EXPECT_EQ(points[0].coorX, 100);
    // The body sends 200.9. Coordinates are whole numbers and the fraction is cut off, not rounded
    // to 201.
    EXPECT_EQ(points[0].coorY, 200);
    EXPECT_DOUBLE_EQ(points[0].positionPan, 0.5);
    // The angle has its own member, apart from the plain tilt of -0.25 in the same row.
    EXPECT_DOUBLE_EQ(points[0].positionTiltInAng, -10.5);
    EXPECT_DOUBLE_EQ(points[0].positionZoomInScale, 2.0);
    EXPECT_EQ(points[1].id, 0);  // a row name without a number is no row: a zero point
    // Points are stored in list order and not at the index their number gives: row 12 is the third
    // element, so it sits at index 2.
    EXPECT_EQ(points[2].id, 12);
    // Not emptied between calls: every point twice.
    ASSERT_EQ(ptz.getCalibPointList(request, true, points), 0);
    EXPECT_EQ(points.size(), 6u);
    // The second read adds its three points behind the first three, so index 5 is 3 + 2, the last
    // row again. A caller that wants only the latest table has to pass an empty vector.
    EXPECT_EQ(points[5].id, 12);

    std::vector<CalibPoint> autoPoints;
    auto other = ScriptedRequest::make();
    other->reply(body);
    ASSERT_EQ(ptz.getCalibPointList(other, false, autoPoints), 0);
    ASSERT_EQ(autoPoints.size(), 1u);
    EXPECT_EQ(autoPoints[0].id, 50);
}

// One bad member spoils the whole table: the call fails and hands out no points, not even zero
// points for the rows it could not read.
TEST(PtzReplies, PointTableThatCannotBeReadAppendsNothing) {
    // In order: no JSON at all, a table that is an object instead of a list, a coordinate sent as
    // text, and a position sent as a boolean.
    const char* bodies[] = {
        "not json",
        R"({"error_code":0,"multi_sensor_linkage":{"manual_calib_point_list":{"a":1}}})",
        R"({"error_code":0,"multi_sensor_linkage":{"manual_calib_point_list":[{"manual_calib_point_list_1":{"coor_x":"1"}}]}})",
        R"({"error_code":0,"multi_sensor_linkage":{"manual_calib_point_list":[{"manual_calib_point_list_1":{"position_pan":true}}]}})",
    };
    PtzDevComm ptz;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // Starting with one point makes both mistakes visible: clearing the list would leave 0,
        // and adding a half-read row would leave 2.
        std::vector<CalibPoint> points(1);
        auto request = ScriptedRequest::make();
        request->reply(body);
        EXPECT_EQ(ptz.getCalibPointList(request, true, points), kNotJson);
        EXPECT_EQ(points.size(), 1u);
    }
}

TEST(PtzReplies, TrackingSettingsAndResumePosition) {
    struct Row {
        const char* body;
        int result;
        const char* enabled;
        int duration;
        int rate;
    };
    // Numbers come from the leading digits, so "15s" gives 15 and "abc" gives 0. A boolean enabled
    // flag becomes the text "1", not "on". A reply without the section succeeds and resets all
    // three members, whereas a refused reply keeps them.
    const Row rows[] = {
        {R"({"error_code":0,"multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"on","tracking_duration":"15s","scale_rate":3}}})",
         0, "on", 15, 3},
        {R"({"error_code":0,"multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":"off","tracking_duration":"abc"}}})",
         0, "off", 0, 0},
        {R"({"error_code":0,"multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":true,"tracking_duration":30}}})",
         0, "1", 30, 0},
        {R"({"error_code":0})", 0, "", 0, 0},
        {R"({"error_code":0,"multi_sensor_linkage":{"panoramic_tracking_config":{"enabled":["on"]}}})", kNotJson,
         "was", 7, 7},
        {"<html>", kNotJson, "was", 7, 7},
    };
    PtzDevComm ptz;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        auto request = ScriptedRequest::make();
        request->reply(r.body);
        // The seeds tell a reset from a refusal: after a reply without settings the members must
        // be empty and 0, after an unreadable one still "was", 7 and 7.
        PanoramicTrackingConfig config{"was", 7, 7};
        EXPECT_EQ(ptz.getPanoramicTracking(request, config), r.result);
        EXPECT_EQ(config.enabled, r.enabled);
        EXPECT_EQ(config.trackingDuration, r.duration);
        EXPECT_EQ(config.scaleRate, r.rate);
    }

    // No resume position: three empty texts, and the move that follows
    // sends them as they are.
    auto request = ScriptedRequest::make();
    request->getCommParam()->channel = 1;
    request->reply(R"({"error_code":0})");
    // Filled beforehand, so the empty texts expected below must have been written by the call.
    std::string pan = "p", tilt = "t", zoom = "z";
    ASSERT_EQ(ptz.getTrackingResumePosition(request, pan, tilt, zoom), 0);
    EXPECT_EQ(pan + tilt + zoom, "");
    ASSERT_EQ(ptz.absoluteMove(request, pan, tilt, zoom), 0);
    // The request has now sent two texts, the read and then the move, so the last one is compared.
    // Channel 1 goes out as "2".
    EXPECT_EQ(request->sent.back().text,
              R"({"method":"do","ptz":{"absolute_move":{"channel":"2","position_pan":"","position_tilt":"","position_zoom":""}}})");

    auto given = ScriptedRequest::make();
    given->reply(R"({"error_code":0,"multi_sensor_linkage":{"tracking_resume_pos":{"track_position_pan":0.5,"track_position_tilt":"-0.1","track_position_zoom":1}}})");
    ASSERT_EQ(ptz.getTrackingResumePosition(given, pan, tilt, zoom), 0);
    // A fractional number is turned into text with six decimals, a whole number without any, and a
    // value that is already text is kept as sent.
    EXPECT_EQ(pan, "0.500000");
    EXPECT_EQ(tilt, "-0.1");
    EXPECT_EQ(zoom, "1");
}

}  // namespace
