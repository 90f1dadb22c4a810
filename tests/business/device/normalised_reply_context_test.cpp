// The numbered-row reader with the device model's own channel context: the
// section strip decided from a DeviceInfo and its request's parameters,
// and the row prefixes the capability replies use.

#include "business/device/json/normalised_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "tests/business/device/device_fixture.h"

namespace {

using namespace kbusiness::device;

struct Speed {
    std::string speed;
    std::string label;
    static constexpr auto fields =
        json::fieldList(json::field("speed", &Speed::speed), json::field("label", &Speed::label));
};

struct Section {
    std::string resolution;
    static constexpr auto fields = json::fieldList(json::field("resolution", &Section::resolution));
};

struct Reply {
    int32_t errorCode = 0;
    std::vector<Speed> scales;
    Section main;
    Section longer;
    std::string focus;
    std::string table;
    std::string profile;
    std::vector<Speed> files;
    static constexpr const std::string_view kMain[] = {"video", "main"};
    static constexpr const std::string_view kLonger[] = {"video", "xmainy"};
    static constexpr const std::string_view kFocus[] = {"image", "chn__focus"};
    static constexpr const std::string_view kTable[] = {"image", "chn_info_3"};
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &Reply::errorCode), json::rows("scale_capability", "scale__", &Reply::scales),
        json::fieldAt(kMain, &Reply::main), json::fieldAt(kLonger, &Reply::longer),
        json::fieldAt(kFocus, &Reply::focus), json::fieldAt(kTable, &Reply::table),
        json::field("profile__", &Reply::profile), json::rows("usr_def_audio", "file__", &Reply::files));
};

std::shared_ptr<DeviceCommParam> paramOn(int channel, bool forwarded) {
    auto p = std::make_shared<DeviceCommParam>();
    p->channel = channel;
    p->channelMode = forwarded;
    return p;
}

TEST(NormalisedReplyContext, SectionStripFollowsTheDevice) {
    auto multi = devicetest::makeDevice(kKindCamera);
    devicetest::setMainSpec(*multi, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    auto multiRecorder = devicetest::makeDevice(kKindRecorder);
    devicetest::setMainSpec(*multiRecorder, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    auto closeup = devicetest::makeDevice(kKindRecorder);
    closeup->ensureChannelCount(3);
    devicetest::channel(*closeup, 2)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportPanoramaStitchCloseup = true;
        b.subChannel = 3;
    });
    struct Case {
        const char* name;
        ChannelContext context;
        const char* body;
        const char* main;
        const char* longer;
    };
    const Case cases[] = {
        {"ThirdSensor", makeChannelContext(paramOn(2, false), multi),
         R"({"video":{"main":{"resolution":"first"},"chn3_main":{"resolution":"third"},)"
         R"("xchn3_mainy":{"resolution":"inside"}}})",
         "third", "inside"},
        {"FirstSensorKeepsItsNames", makeChannelContext(paramOn(0, false), multi),
         R"({"video":{"main":{"resolution":"first"},"chn1_main":{"resolution":"x"}}})", "first", ""},
        {"MultiSensorRecorderIsNotStripped", makeChannelContext(paramOn(2, false), multiRecorder),
         R"({"video":{"chn3_main":{"resolution":"third"}}})", "", ""},
        {"CloseupChannelDirect", makeChannelContext(paramOn(2, false), closeup),
         R"({"video":{"chn3_main":{"resolution":"closeup"}}})", "closeup", ""},
        {"CloseupChannelForwarded", makeChannelContext(paramOn(2, true), closeup),
         R"({"video":{"chn2_main":{"resolution":"forwarded"},"chn3_main":{"resolution":"x"}}})", "forwarded", ""},
        {"OrdinaryRecorderChannelIsNotStripped", makeChannelContext(paramOn(1, false), closeup),
         R"({"video":{"chn2_main":{"resolution":"x"}}})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        DeviceResponse response;
        response.body = c.body;
        ASSERT_EQ(parseNormalisedReply(reply, response, c.context, {}, {"main"}), 0);
        EXPECT_EQ(reply.main.resolution, c.main);
        EXPECT_EQ(reply.longer.resolution, c.longer);
    }
}

TEST(NormalisedReplyContext, RowPrefixes) {
    struct Case {
        const char* name;
        std::vector<std::string> tables;
        const char* body;
        std::function<void(const Reply&)> check;
    };
    const Case cases[] = {
        {"ScaleRowsKeepTheirArrayOrder", {"scale_"},
         R"({"scale_capability":[{"scale_10":{"speed":"2"}},{"scale_7":{"speed":"1/2"}},{"scale_x":{"speed":"9"}}]})",
         [](const Reply& r) {
             ASSERT_EQ(r.scales.size(), 3u);
             EXPECT_EQ(r.scales[0].speed, "2");
             EXPECT_EQ(r.scales[1].speed, "1/2");
             EXPECT_EQ(r.scales[2].speed, "");  // "scale_" and a letter is not a row name
         }},
        // Values are never rewritten, unlike the members around them.
        {"ValuesKeepTheirDigits", {"scale_"},
         R"({"scale_capability":[{"scale_1":{"speed":"upscale_2x","label":"scale_3"}}]})",
         [](const Reply& r) {
             EXPECT_EQ(r.scales.at(0).speed, "upscale_2x");
             EXPECT_EQ(r.scales.at(0).label, "scale_3");
         }},
        {"ChannelNumberedMembers", {"chn"}, R"({"image":{"chn12_focus":"near","chn_info_3":"kept"}})",
         [](const Reply& r) {
             EXPECT_EQ(r.focus, "near");
             EXPECT_EQ(r.table, "kept");
         }},
        {"FileRows", {"file_"},
         R"({"usr_def_audio":[{"file_12":{"speed":"a"}},{"file_":{"speed":"b"}},{"file_a":{"speed":"c"}}],)"
         R"("profile_7":"inside a longer name","other":"file_3.mp3"})",
         [](const Reply& r) {
             ASSERT_EQ(r.files.size(), 3u);
             EXPECT_EQ(r.files[0].speed, "a");
             EXPECT_EQ(r.files[1].speed, "");
             EXPECT_EQ(r.files[2].speed, "");
             EXPECT_EQ(r.profile, "inside a longer name");
         }},
        {"NoPrefixesReadsAsSent", {}, R"({"scale_capability":[{"scale_1":{"speed":"2"}}]})",
         [](const Reply& r) { EXPECT_EQ(r.scales.at(0).speed, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        DeviceResponse response;
        response.body = c.body;
        ASSERT_EQ(parseNormalisedReply(reply, response, ChannelContext(), c.tables, {}), 0);
        c.check(reply);
    }
}

}  // namespace
