#include "business/device/display_dev_comm.h"

#include <gtest/gtest.h>

#include "tests/business/device/scripted_request.h"

// The display requests' texts are checked with the other families' in
// ptz_dev_comm_test.cpp.
namespace {

using halvo::test::device::ScriptedRequest;
using kbusiness::device::DisplayDevComm;

constexpr int kNotJson = -600004;

TEST(DisplayReplies, ValuesAreReadFromTheirTexts) {
    struct Row {
        const char* body;
        int result;
        int brightness;
        int stretch;
    };
    const Row rows[] = {
        {R"({"error_code":0,"display":{"screen":{"brightness":"60","stretch_mode":"1"}}})", 0, 60, 1},
        {R"({"error_code":0,"display":{"screen":{"brightness":60,"stretch_mode":" -2"}}})", 0, 60, -2},
        {R"({"error_code":0})", 0, 0, 0},
        {R"({"error_code":0,"display":{"screen":{"brightness":{}}}})", kNotJson, -9, -9},
        {"garbage", kNotJson, -9, -9},
        {R"({"error_code":-40210})", -40210, -9, -9},
    };
    DisplayDevComm display;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        auto request = ScriptedRequest::make();
        request->reply(r.body);
        int brightness = -9, stretch = -9;
        EXPECT_EQ(display.getDisplayScreenParam(request, brightness, stretch), r.result);
        EXPECT_EQ(brightness, r.brightness);
        EXPECT_EQ(stretch, r.stretch);
    }
    auto ring = ScriptedRequest::make();
    ring->reply(R"({"error_code":0,"ringtone":{"info":{"volume":"35","selected":2}}})");
    int volume = 0, selected = 0;
    ASSERT_EQ(display.getRingtoneInfo(ring, volume, selected), 0);
    EXPECT_EQ(volume, 35);
    EXPECT_EQ(selected, 2);
}

}  // namespace
