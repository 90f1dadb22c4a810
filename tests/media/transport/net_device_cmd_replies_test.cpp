#include <gtest/gtest.h>

#include "media/transport/net_device_cmd_handler.h"
#include "tests/media/transport/cmd_handler_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::media {
namespace {

using kmedia::transport::AvConfig;
using kmedia::transport::InterleaveIds;

// A handler with one stop pending per entry of `seqs`: the counter is
// walked there by refused multitrans connects, which use up a number each.
void queueSeqs(NetDeviceCmdHandler& handler, const std::vector<int>& seqs) {
    int next = 0;
    for (int seq : seqs) {
        for (; next < seq; ++next) handler.sendKorrinConnect(0, "");
        ASSERT_TRUE(handler.sendStop(next).hasValue());
        ++next;
    }
}

struct MessageCase {
    const char* name;
    std::vector<int> pending;  // seqs queued before the text arrives
    std::string text;
    int result;
    size_t pendingAfter;
    int deliveredSeq;  // -2: nothing delivered; -1: a notification
    const char* logged;
};

TEST(NetDeviceCmdRepliesTest, MessagesMatchTheOldestPendingCommandOnly) {
    const std::vector<MessageCase> cases = {
        {"reply to the oldest", {4}, R"({"type":"response","seq":4,"params":{"error_code":0}})", 7, 0, 4, nullptr},
        {"reply to a later one is dropped", {3, 4}, R"({"type":"response","seq":4,"params":{"error_code":0}})", 0, 2,
         -2, "seq not match, skip, WARNNING, 3!=4"},
        {"seq 4.0 matches 4", {4}, R"({"type":"response","seq":4.0,"params":{"a":1}})", 7, 0, 4, nullptr},
        {"seq as text fails", {4}, R"({"type":"response","seq":"4","params":{"a":1}})", -1, 1, -2,
         "parse seq error, resp:["},
        {"no seq fails", {4}, R"({"type":"response","params":{"a":1}})", -1, 1, -2, "parse seq error"},
        {"seq past 32 bits does not match", {4}, R"({"type":"response","seq":4294967300,"params":{"a":1}})", 0, 1,
         -2, "seq not match, skip, WARNNING, 4!=2147483647"},
        {"nothing pending", {}, R"({"type":"response","seq":9,"params":{"a":1}})", 0, 0, -2,
         "seq:9 not found, skip, WARNNING"},
        {"notification leaves the queue", {0}, R"({"type":"notification","seq":"x","params":{"event_type":"a"}})", 7,
         1, -1, nullptr},
        {"not JSON", {0}, "{oops", -1, 1, -2, "parse response error, resp:[{oops]"},
        {"null", {0}, "null", -1, 1, -2, "parse response error"},
        {"empty object", {0}, "{}", -1, 1, -2, "parse response error"},
        {"empty array", {0}, "[]", -1, 1, -2, "parse response error"},
        {"type not a string", {0}, R"({"type":1})", -1, 1, -2, "parse req type error, resp:["},
        {"a bare string", {0}, R"("request")", -1, 1, -2, "parse req type error"},
        {"matched with empty params still removes", {0}, R"({"type":"response","seq":0,"params":{}})", -1, 0, -2,
         "parse params error, resp:["},
        {"matched with null params", {0, 1}, R"({"type":"response","seq":0,"params":null})", -1, 1, -2,
         "parse params error"},
        {"params of a string are passed on", {0}, R"({"type":"response","seq":0,"params":"ok"})", 7, 0, 0, nullptr},
        {"the last of duplicate types counts", {0}, R"({"type":"response","type":"notification","params":{"a":1}})",
         7, 1, -1, nullptr},
        {"type an object", {0}, R"({"type":{"t":"notification"},"params":{"a":1}})", -1, 1, -2,
         "parse req type error"},
        {"a bare number", {0}, "5", -1, 1, -2, "parse req type error"},
        {"a non-empty array", {0}, R"([{"type":"notification"}])", -1, 1, -2, "parse req type error"},
        {"seq an array", {0}, R"({"type":"response","seq":[0],"params":{"a":1}})", -1, 1, -2, "parse seq error"},
        {"the last of duplicate params counts", {0},
         R"({"type":"response","seq":0,"params":{"a":1},"params":[]})", -1, 0, -2, "parse params error"},
        {"an escaped member name is the same name", {0},
         R"({"\u0074ype":"response","s\u0065q":0,"params":{"a":1}})", 7, 0, 0, nullptr},
        {"a repeated seq counts by its last copy", {0}, R"({"type":"response","seq":5,"seq":0,"params":{"a":1}})", 7,
         0, 0, nullptr},
        {"a lone surrogate is not JSON", {0}, R"({"type":"notification","params":{"a":"\ud800"}})", -1, 1, -2,
         "parse response error"},
        {"a leading zero is not JSON", {0}, R"({"type":"response","seq":00,"params":{"a":1}})", -1, 1, -2,
         "parse response error"},
        {"text after the document", {0}, R"({"type":"notification","params":{"a":1}} x)", -1, 1, -2,
         "parse response error"},
        {"nested past the bound is not JSON", {0}, std::string(100, '[') + std::string(100, ']'), -1, 1, -2,
         "parse response error"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordingDelegate delegate;
        delegate.onMessageResult = 7;
        NetDeviceCmdHandler handler(&delegate);
        queueSeqs(handler, c.pending);
        EXPECT_EQ(handler.parseMessage(11, c.text), c.result);
        EXPECT_EQ(handler.pendingCount(), c.pendingAfter);
        if (c.deliveredSeq == -2) {
            EXPECT_TRUE(delegate.delivered.empty());
        } else {
            ASSERT_EQ(delegate.delivered.size(), 1u);
            const auto& d = delegate.delivered[0];
            EXPECT_EQ(d.sessionId, 11);
            EXPECT_EQ(d.header.seq, c.deliveredSeq);
            EXPECT_EQ(d.header.kind, c.deliveredSeq == -1 ? 7 : 1);
            if (c.deliveredSeq == -1) {
                EXPECT_EQ(d.header, (CmdRequest{7, 11, -1, -1, -1, 2147483647}));
            }
        }
        const std::string lines = log.take();
        if (c.logged) {
            EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        }
        EXPECT_NE(lines.find("parse json:["), std::string::npos);
    }
}

// Each value's kind as the library stores it, so that 1 read as unsigned
// and 1 read as signed differ.
std::string kinds(const Json& value) {
    std::string out(1, static_cast<char>('a' + static_cast<int>(value.type())));
    if (value.is_structured()) {
        for (const Json& element : value) out += kinds(element);
        out += '.';
    }
    return out;
}

// Plain texts are read one way and texts with escapes, non-ASCII bytes,
// fractions or deep nesting another; both must deliver what the library's
// own parser makes of the params.
TEST(NetDeviceCmdRepliesTest, DeliveredParamsAreTheWholeParamsDocument) {
    const std::string deep = std::string(30, '[') + "1" + std::string(30, ']');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"integers and texts", R"({"error_code":0,"session_id":"17","list":[0,-0,-5,true,false,null,{}]})"},
        {"fractions and a 64-bit unsigned", R"({"deep":[1,{"y":[2.5,null,true,"s"]}],"n":-3,"u":18446744073709551615})"},
        {"18 and 19 digits", R"({"a":999999999999999999,"b":-999999999999999999,"c":9999999999999999999})"},
        {"escapes and UTF-8", R"({"a\"b":"\u00e9\n","c":"é","d\u0065":"\\"})"},
        {"the last of duplicate members", R"({"k":1,"k":"two","o":{"x":[1],"x":{"y":2}}})"},
        {"nested deeper than a reply needs", R"({"d":)" + deep + "}"},
        {"white space everywhere", "{ \"a\" :\t[ 1 ,\r\n 2 ] , \"b\" : { } }"},
    };
    for (const auto& [name, params] : cases) {
        SCOPED_TRACE(name);
        RecordingDelegate delegate;
        NetDeviceCmdHandler handler(&delegate);
        EXPECT_EQ(handler.parseMessage(0, R"({"other":[[1],{"params":{"k":1}}],"type":"notification","params":)" +
                                              params + R"(,"tail":{"type":"x"}})"),
                  0);
        ASSERT_EQ(delegate.delivered.size(), 1u);
        const Json expected = Json::parse(params);
        EXPECT_EQ(delegate.delivered[0].params, expected);
        EXPECT_EQ(kinds(delegate.delivered[0].params), kinds(expected));
        EXPECT_EQ(delegate.delivered[0].header.kind, 7);
    }
}

TEST(NetDeviceCmdRepliesTest, WithoutDelegateNothingIsRead) {
    NetDeviceCmdHandler handler(nullptr);
    EXPECT_EQ(handler.parseMessage(0, R"({"type":"notification","params":{"a":1}})"), -3);
}

TEST(NetDeviceCmdRepliesTest, LoggedTextsHideTheirSecrets) {
    LogCapture log;
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate);
    SessionParam p = sessionOf(1);
    p.detectArgs->share = true;
    p.detectArgs->shareFirst = R"({"owner":"u1","token":"T0K"})";
    ASSERT_TRUE(handler.sendStart(0, p).hasValue());
    handler.parseMessage(0, R"({"type":"notification","params":{"event_type":"x","token":"S3CRET"}})");
    const std::string lines = log.take();
    EXPECT_NE(lines.find("send request:["), std::string::npos);
    EXPECT_EQ(lines.find("T0K"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("u1"), std::string::npos) << lines;  // the whole share information is masked
    EXPECT_EQ(lines.find("S3CRET"), std::string::npos) << lines;
}

TEST(NetDeviceCmdRepliesTest, AMatchRenewsTheNextDeadlineAndAnUnansweredOldestBlocks) {
    ManualClock clock;
    RecordingDelegate delegate;
    NetDeviceCmdHandler handler(&delegate, clock.source());
    clock.set(0);
    handler.sendStop(0);  // seq 0, due at 20000
    clock.set(5000);
    handler.sendStop(0);  // seq 1, due at 25000
    handler.sendStop(0);  // seq 2, due at 25000

    // The reply to 1 waits behind 0, however long 0 stays unanswered.
    clock.set(19999);
    EXPECT_EQ(handler.parseMessage(0, R"({"type":"response","seq":1,"params":{"a":1}})"), 0);
    EXPECT_FALSE(handler.isReplyOverdue());
    clock.set(20000);
    EXPECT_TRUE(handler.isReplyOverdue());
    EXPECT_EQ(handler.parseMessage(0, R"({"type":"response","seq":1,"params":{"a":1}})"), 0);
    EXPECT_EQ(handler.pendingCount(), 3u);

    // The late reply to 0 still matches; 1 then gets a fresh 20 s.
    clock.set(24000);
    EXPECT_EQ(handler.parseMessage(0, R"({"type":"response","seq":0,"params":{"a":1}})"), 0);
    EXPECT_EQ(handler.msToReplyDeadline(), 20000);
    clock.set(43999);
    EXPECT_FALSE(handler.isReplyOverdue());
    EXPECT_EQ(handler.parseMessage(0, R"({"type":"response","seq":1,"params":{"a":1}})"), 0);
    EXPECT_EQ(handler.msToReplyDeadline(), 20000);
    EXPECT_EQ(handler.lastPendingSeq(), 2);
    ASSERT_EQ(delegate.delivered.size(), 2u);
    EXPECT_EQ(delegate.delivered[1].header.seq, 1);
    EXPECT_EQ(delegate.delivered[1].header.deadlineMs, 44000);  // the renewed deadline, as queued
}

struct CodeCase {
    const char* name;
    std::string params;
    int result;
    int code;
    int sessionId;
};

TEST(NetDeviceCmdRepliesTest, ErrorCodeAndSessionId) {
    const std::vector<CodeCase> cases = {
        {"success with text id", R"({"error_code":0,"session_id":"17"})", 0, 0, 17},
        {"numeric session id is left", R"({"error_code":0,"session_id":17})", 0, 0, -5},
        {"no session id", R"({"error_code":0})", 0, 0, -5},
        {"session id text x", R"({"error_code":0,"session_id":"x"})", -1, 0, -5},
        {"session id past 32 bits", R"({"error_code":0,"session_id":"4294967296"})", -1, 0, -5},
        {"device error stored", R"({"error_code":-40401,"session_id":"17"})", -4, -40401, -5},
        {"error code as text", R"({"error_code":"0"})", -1, -99, -5},
        {"error code as float", R"({"error_code":0.0})", -1, -99, -5},
        {"error code past 32 bits", R"({"error_code":4294967296})", -1, -99, -5},
        {"error code missing", R"({"session_id":"3"})", -1, -99, -5},
        {"params not an object", R"([1])", -1, -99, -5},
    };
    NetDeviceCmdHandler handler(nullptr);
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        int code = -99;
        int sessionId = -5;
        EXPECT_EQ(handler.parseSessionId(Json::parse(c.params), code, sessionId), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sessionId, c.sessionId);
    }
}

TEST(NetDeviceCmdRepliesTest, UploadIds) {
    NetDeviceCmdHandler handler(nullptr);
    int id = -1;
    EXPECT_EQ(handler.parseFileId(Json::parse(R"({"id":"42"})"), id), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(handler.parsePictureId(Json::parse(R"({"pic_id":" 7z"})"), id), 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(handler.parsePictureId(Json::parse(R"({"pic_id":"z"})"), id), -1);
    EXPECT_EQ(handler.parseFileId(Json::parse(R"({"pic_id":"9","id":5})"), id), 0);
    EXPECT_EQ(id, 7);
}

struct InterleavedCase {
    const char* name;
    std::string params;
    int result;
    std::vector<InterleaveIds> out;
    const char* logged;
};

TEST(NetDeviceCmdRepliesTest, InterleavedIds) {
    const std::vector<InterleavedCase> cases = {
        {"pair and single",
         R"({"interleaved":[{"channel":1,"interleaved_id":"2-3"},{"channel":2,"interleaved_id":"4"}]})", 0,
         {{1, 2, 3}, {2, 4, 4}}, nullptr},
        {"blank after the dash", R"({"interleaved":[{"channel":1,"interleaved_id":" 2- 3"}]})", 0, {{1, 2, 3}},
         nullptr},
        {"dash without a second", R"({"interleaved":[{"channel":1,"interleaved_id":"4"},{"channel":2,"interleaved_id":"2-"}]})",
         -1, {{1, 4, 4}}, "get interleaveid failed 2-"},
        {"leading dash", R"({"interleaved":[{"channel":1,"interleaved_id":"-5"}]})", -1, {}, "get interleaveid failed"},
        {"not a number", R"({"interleaved":[{"channel":1,"interleaved_id":"x"}]})", -1, {}, "Invalid interleavedId: x"},
        {"id as number", R"({"interleaved":[{"channel":1,"interleaved_id":4}]})", -1, {}, "type should be string"},
        {"channel as text", R"({"interleaved":[{"channel":"1","interleaved_id":"4"}]})", -1, {},
         "type should be interger"},
        {"missing list", R"({"a":1})", -1, {{9, 9, 9}}, "parse interleaved error"},
        {"not a list", R"({"interleaved":{}})", -1, {{9, 9, 9}}, nullptr},
    };
    NetDeviceCmdHandler handler(nullptr);
    for (const InterleavedCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<InterleaveIds> out = {{9, 9, 9}};
        EXPECT_EQ(handler.parseInterleaved(Json::parse(c.params), out), c.result);
        EXPECT_EQ(out, c.out);
        if (c.logged) {
            EXPECT_NE(log.take().find(c.logged), std::string::npos);
        }
    }
}

AvConfig config(int32_t channel, int32_t video, int32_t audio, int32_t rate, int32_t bits, int32_t channels,
                int32_t size, int32_t index, int32_t delta, int32_t profile) {
    return AvConfig{channel, video, audio, rate, bits, channels, size, index, delta, profile};
}

struct AvConfigCase {
    const char* name;
    std::string params;
    int result;
    std::vector<AvConfig> out;
};

TEST(NetDeviceCmdRepliesTest, AvConfig) {
    const AvConfig defaults0 = config(0, -1, -1, 0, 0, 1, 13, 3, 3, 1);
    const std::vector<AvConfigCase> cases = {
        {"the documented entry",
         R"({"av_config":[{"channel":0,"video_codec":"H265","audio_codec":"AAC","audio_sampling_rate":"44.1",
             "audio_bitwidth":"16","audio_channels":"1","extra_data":{"audio_fmtp":
             "size-length=13;index-length=3;index-delta-length=3;profile=2;"}}]})",
         0, {config(0, 101, 200, 4, 16, 1, 13, 3, 3, 2)}},
        {"defaults", R"({"av_config":[{"channel":0}]})", 0, {defaults0}},
        {"null list", R"({"av_config":null})", 0, {}},
        {"object list", R"({"av_config":{}})", -1, {}},
        {"missing list", R"({})", -1, {config(9, 0, 0, 0, 0, 0, 0, 0, 0, 0)}},
        {"element without channel fails the whole",
         R"({"av_config":[{"channel":1},{"video_codec":"H264"}]})", -1, {config(1, -1, -1, 0, 0, 1, 13, 3, 3, 1)}},
        {"lower-case codec", R"({"av_config":[{"channel":0,"video_codec":"h264","audio_codec":"G726"}]})", 0,
         {config(0, -1, 231, 0, 0, 1, 13, 3, 3, 1)}},
        {"codec not a string keeps -1", R"({"av_config":[{"channel":0,"video_codec":100}]})", 0, {defaults0}},
        {"rate 8", R"({"av_config":[{"channel":0,"audio_sampling_rate":"8"}]})", 0,
         {config(0, -1, -1, 11, 0, 1, 13, 3, 3, 1)}},
        {"rate 22.05", R"({"av_config":[{"channel":0,"audio_sampling_rate":" 22.05kHz"}]})", 0,
         {config(0, -1, -1, 7, 0, 1, 13, 3, 3, 1)}},
        {"rate 8000", R"({"av_config":[{"channel":0,"audio_sampling_rate":"8000"}]})", 0,
         {config(0, -1, -1, -1, 0, 1, 13, 3, 3, 1)}},
        {"rate past the int range", R"({"av_config":[{"channel":0,"audio_sampling_rate":"1e30"}]})", 0,
         {config(0, -1, -1, -1, 0, 1, 13, 3, 3, 1)}},
        {"rate without a number", R"({"av_config":[{"channel":0,"audio_sampling_rate":"fast"}]})", -1, {}},
        {"bit width not a number", R"({"av_config":[{"channel":0,"audio_bitwidth":"x"}]})", -1, {}},
        {"channels not a number", R"({"av_config":[{"channel":0,"audio_channels":""}]})", -1, {}},
        {"profile without its ;",
         R"({"av_config":[{"channel":0,"extra_data":{"audio_fmtp":"size-length=12;profile=2"}}]})", 0,
         {config(0, -1, -1, 0, 0, 1, 12, 3, 3, 1)}},
        {"fmtp value not a number",
         R"({"av_config":[{"channel":0,"extra_data":{"audio_fmtp":"index-length=;"}}]})", -1, {}},
        {"fmtp of other fields only",
         R"({"av_config":[{"channel":0,"extra_data":{"audio_fmtp":"mode=AAC-hbr;config=1408;"}}]})", 0, {defaults0}},
    };
    NetDeviceCmdHandler handler(nullptr);
    for (const AvConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AvConfig> out = {config(9, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
        EXPECT_EQ(handler.parseAvConfig(Json::parse(c.params), out), c.result);
        EXPECT_EQ(out, c.out);
    }
}

TEST(NetDeviceCmdRepliesTest, AudioFmtpKeepsFieldsSetBeforeAFailure) {
    NetDeviceCmdHandler handler(nullptr);
    AvConfig c;
    EXPECT_EQ(handler.parseAudioFmtp("profile=5;size-length=abc;index-length=1;", c), -1);
    EXPECT_EQ(c.profile, 5);
    EXPECT_EQ(c.sizeLength, 13);
    EXPECT_EQ(c.indexLength, 3);
}

TEST(NetDeviceCmdRepliesTest, CodecNames) {
    const std::vector<std::tuple<std::string, bool, int>> cases = {
        {"H264", true, 100},     {"H265", true, 101},     {"JPEG", true, 102}, {"AAC", true, -1},
        {"AAC", false, 200},     {"G711alaw", false, 210}, {"G711ulaw", false, 211}, {"G726", false, 231},
        {"H264", false, -1},     {"aac", false, -1},       {"", true, -1}};
    for (const auto& [name, video, code] : cases) {
        EXPECT_EQ(NetDeviceCmdHandler::codecFromName(name, video), code) << name << video;
    }
}

}  // namespace
}  // namespace halvo::test::media
