#include <gtest/gtest.h>

#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/stream_notice_names.h"
#include "tests/media/transport/cmd_handler_support.h"

namespace halvo::test::media {
namespace {

using kmedia::transport::ChannelNotifyEntry;
using kmedia::transport::DetectRegionEntry;
using kmedia::transport::StreamInfoType;
using kmedia::transport::StreamNotification;

ChannelNotifyEntry entry(int32_t channel, int32_t value = 0, int32_t extra = 0) {
    return ChannelNotifyEntry{channel, value, extra, 0, 0, 0};
}

ChannelNotifyEntry flow(int32_t channel, int64_t in, int64_t out, int64_t time) {
    return ChannelNotifyEntry{channel, 0, 0, in, out, time};
}

struct NoticeCase {
    const char* name;
    std::string params;
    int result;
    StreamInfoType type;
    std::vector<ChannelNotifyEntry> entries;
    int32_t streamStatus = 1;
    int32_t errorCode = 0;
    int32_t reason = 15;
    int32_t regionChannel = 0;
    std::vector<DetectRegionEntry> regions = {};
};

using T = StreamInfoType;

TEST(NetDeviceCmdNotificationsTest, EachNotificationRow) {
    const std::vector<NoticeCase> cases = {
        {"finish, channel busy", R"({"event_type":"stream_finish","reason":"channel_busy"})", 0, T::StreamFinish,
         {}, 1, 0, 11},
        {"finish, unknown reason", R"({"event_type":"stream_finish","reason":"foo"})", 0, T::StreamFinish, {}, 1, 0,
         15},
        {"finish without reason", R"({"event_type":"stream_finish"})", -1, T::StreamFinish, {}},
        {"finish with a numeric reason", R"({"event_type":"stream_finish","reason":3})", -1, T::StreamFinish, {}},
        {"status finished", R"({"event_type":"stream_status","status":"finished"})", 0, T::StreamStatus, {}, 0},
        {"status running", R"({"event_type":"stream_status","status":"running"})", 0, T::StreamStatus, {}, 1},
        {"status missing", R"({"event_type":"stream_status"})", -1, T::StreamStatus, {}},
        {"internal error", R"({"event_type":"internal_error","error_code":-52406})", 0, T::InternalError, {}, 1,
         -52406},
        {"internal error as text", R"({"event_type":"internal_error","error_code":"1"})", -1, T::InternalError, {}},
        {"channel status per channel",
         R"({"event_type":"channel_stream_status","channels":[1,2],"status":["normal","lack_bandwidth"]})", 0,
         T::ChannelStreamStatus, {entry(1, 0), entry(2, 2)}},
        {"channel status codes",
         R"({"event_type":"channel_stream_status","channels":[1,2,3],"status":["no_data","offline","x"]})", 0,
         T::ChannelStreamStatus, {entry(1, 1), entry(2, 3), entry(3, 4)}},
        {"channel status list too short",
         R"({"event_type":"channel_stream_status","channels":[1,2],"status":["normal"]})", -1,
         T::ChannelStreamStatus, {entry(1), entry(2)}},
        {"channel status as one string", R"({"event_type":"channel_stream_status","channels":[1],"status":"normal"})",
         -1, T::ChannelStreamStatus, {entry(1)}},
        {"channel status of nothing", R"({"event_type":"channel_stream_status","status":[]})", 0,
         T::ChannelStreamStatus, {}},
        {"lens mask on", R"({"event_type":"channel_lens_mask_info","channels":[3],"enabled":"on"})", 0,
         T::ChannelLensMaskInfo, {entry(3, 1)}},
        {"lens mask true sets nothing", R"({"event_type":"channel_lens_mask_info","channels":[3],"enabled":true})",
         0, T::ChannelLensMaskInfo, {entry(3)}},
        {"smart codec list", R"({"event_type":"channel_smart_codec_info","channels":[1,2],"enabled":["off","on"]})",
         0, T::ChannelSmartCodecInfo, {entry(1, 0), entry(2, 1)}},
        {"smart codec list too long", R"({"event_type":"channel_smart_codec_info","channels":[1],"enabled":["on","on"]})",
         -1, T::ChannelSmartCodecInfo, {entry(1)}},
        {"smart codec without enabled", R"({"event_type":"channel_smart_codec_info","channels":[1]})", -1,
         T::ChannelSmartCodecInfo, {entry(1)}},
        {"preview params",
         R"({"event_type":"channel_preview_params","channels":[0,1],"resolutions":["HD","VGA"],"audio":["enable"]})",
         0, T::ChannelPreviewParams, {entry(0, 1, 1), entry(1, 0, 0)}},
        {"preview params THIRD, audio null element",
         R"({"event_type":"channel_preview_params","channels":[0,1],"resolutions":["THIRD","HD"],"audio":[null,"enable"]})",
         0, T::ChannelPreviewParams, {entry(0, 2, 0), entry(1, 1, 1)}},
        {"preview params audio not a list",
         R"({"event_type":"channel_preview_params","channels":[0],"resolutions":["HD"],"audio":"enable"})", -1,
         T::ChannelPreviewParams, {entry(0, 0, 0)}},
        {"preview params audio element a number",
         R"({"event_type":"channel_preview_params","channels":[0],"resolutions":["HD"],"audio":[1]})", -1,
         T::ChannelPreviewParams, {entry(0, 1, 0)}},
        {"passenger flow",
         R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["12"],"out":[" 3"],"timestamp":["1700000000000"]})",
         0, T::ChannelPassengerFlowInfo, {flow(1, 12, 3, 1700000000000)}},
        {"passenger flow count as number",
         R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":[12],"out":["3"],"timestamp":["1"]})", -1,
         T::ChannelPassengerFlowInfo, {flow(1, 0, 0, 0)}},
        {"passenger flow past 64 bits",
         R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["9223372036854775808"],"out":["3"],"timestamp":["1"]})",
         -1, T::ChannelPassengerFlowInfo, {flow(1, 0, 0, 0)}},
        {"passenger flow list shorter than the channels",
         R"({"event_type":"channel_passenger_flow_info","channels":[1,2],"in":["1"],"out":["1","2"],"timestamp":["1","2"]})",
         -1, T::ChannelPassengerFlowInfo, {flow(1, 0, 0, 0), flow(2, 0, 0, 0)}},
        {"passenger flow missing out",
         R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["1"],"timestamp":["1"]})", -1,
         T::ChannelPassengerFlowInfo, {flow(1, 0, 0, 0)}},
        {"motor status for every channel",
         R"({"event_type":"channel_motor_status","channels":[1,2],"channel_motor_status":"moving"})", 0,
         T::ChannelMotorStatus, {entry(1, 0), entry(2, 0)}},
        {"motor status per channel with direction",
         R"({"event_type":"channel_motor_status","channels":[1,2],"status":["idle","stuck"],"direction":["left","spin"]})",
         0, T::ChannelMotorStatus, {entry(1, 1, 2), entry(2, 2, 4)}},
        {"motor status with empty direction",
         R"({"event_type":"channel_motor_status","channels":[1],"status":["moving"],"direction":[]})", 0,
         T::ChannelMotorStatus, {entry(1, 0, 0)}},
        {"motor direction list too short",
         R"({"event_type":"channel_motor_status","channels":[1,2],"status":["idle","idle"],"direction":["up"]})", -1,
         T::ChannelMotorStatus, {entry(1), entry(2)}},
        {"region without regions", R"({"event_type":"detection_region","channel":2,"total_num":0})", 0,
         T::DetectionRegion, {}, 1, 0, 15, 2},
        {"regions",
         R"({"event_type":"detection_region","channel":1,"total_num":2,"type":[1,2],"timestamp":["5","6"],
             "x":[1,2],"y":[3,4],"width":[5,6],"height":[7,8]})",
         0, T::DetectionRegion, {}, 1, 0, 15, 1, {{1, 1, 3, 5, 7, 5}, {2, 2, 4, 6, 8, 6}}},
        {"regions counted past their lists",
         R"({"event_type":"detection_region","channel":1,"total_num":2,"type":[1],"timestamp":["5"],
             "x":[1],"y":[3],"width":[5],"height":[7]})",
         -1, T::DetectionRegion, {}, 1, 0, 15, 1},
        {"a count far past its lists",
         R"({"event_type":"detection_region","channel":1,"total_num":2147483647,"type":[1],"timestamp":["5"],
             "x":[1],"y":[3],"width":[5],"height":[7]})",
         -1, T::DetectionRegion, {}, 1, 0, 15, 1},
        {"region list missing",
         R"({"event_type":"detection_region","channel":1,"total_num":1,"type":[1],"timestamp":["5"],"x":[1],"y":[3],"width":[5]})",
         -1, T::DetectionRegion, {}, 1, 0, 15, 1},
        {"region coordinate as text",
         R"({"event_type":"detection_region","channel":1,"total_num":1,"type":[1],"timestamp":["5"],
             "x":["1"],"y":[3],"width":[5],"height":[7]})",
         -1, T::DetectionRegion, {}, 1, 0, 15, 1},
        {"sequence", R"({"event_type":"stream_sequence","channels":[1]})", 0, T::StreamSequence, {entry(1)}},
        {"one channel as a number", R"({"event_type":"stream_sequence","channels":5})", 0, T::StreamSequence,
         {entry(5)}},
        {"channel as text fails", R"({"event_type":"stream_sequence","channels":["1"]})", -1, T::StreamSequence, {}},
        {"channels as text is ignored", R"({"event_type":"stream_sequence","channels":"1"})", 0, T::StreamSequence,
         {}},
        {"channel past 32 bits", R"({"event_type":"stream_sequence","channels":[4294967296]})", -1,
         T::StreamSequence, {}},
        {"unknown type", R"({"event_type":"battery","channels":[1]})", 0, T::Undefined, {entry(1)}},
        {"no event type", R"({"channels":[1]})", -1, T::Undefined, {}},
        {"event type a number", R"({"event_type":5})", -1, T::Undefined, {}},
    };
    NetDeviceCmdHandler handler(nullptr);
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamNotification n;
        EXPECT_EQ(handler.parseNotification(Json::parse(c.params), n), c.result);
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.entries, c.entries);
        EXPECT_EQ(n.streamStatus, c.streamStatus);
        EXPECT_EQ(n.errorCode, c.errorCode);
        EXPECT_EQ(n.reason, c.reason);
        EXPECT_EQ(n.regionChannel, c.regionChannel);
        EXPECT_EQ(n.regions, c.regions);
        EXPECT_EQ(n.sequence, -1);
    }
}

TEST(NetDeviceCmdNotificationsTest, NameTablesBothWays) {
    using namespace kmedia::transport;
    const char* const types[] = {"stream_status",          "channel_stream_status",      "stream_sequence",
                                 "channel_preview_params", "internal_error",             "stream_finish",
                                 "channel_lens_mask_info", "channel_smart_codec_info",   "channel_passenger_flow_info",
                                 "channel_motor_status",   "detection_region"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(streamInfoTypeFromName(types[i]), i);
        EXPECT_EQ(streamInfoTypeName(static_cast<StreamInfoType>(i)), types[i]);
    }
    EXPECT_EQ(streamInfoTypeFromName("Stream_status"), 11);
    EXPECT_EQ(streamInfoTypeName(StreamInfoType::Undefined), "undefined");
    const char* const reasons[] = {"finish",          "share_finish",     "permission_deny",   "channel_offline",
                                   "channel_invalid", "internal_error",   "interrupt",         "password_changed",
                                   "media_encrypt_changed", "relay_lifetime_expired", "channel_talk_busy",
                                   "channel_busy",    "unbind_device",    "cancel_trustee",    "time_expired"};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(finishReasonFromName(reasons[i]), i);
        EXPECT_EQ(finishReasonName(i), reasons[i]);
    }
    EXPECT_EQ(finishReasonName(15), "undefined");
    EXPECT_EQ(finishReasonName(-1), "undefined");
    EXPECT_EQ(resolutionFromName("VGA"), 0);
    EXPECT_EQ(resolutionFromName("hd"), 0);
    EXPECT_EQ(enabledFlagFromName("ON"), 0);
    EXPECT_EQ(audioFlagFromName("enable"), 1);
}

}  // namespace
}  // namespace halvo::test::media
