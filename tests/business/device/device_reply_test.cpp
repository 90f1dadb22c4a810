// The request envelope, the reply check, the channel section names, the
// reply parse step and the login-family reply records.

#include "business/device/device_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_info.h"
#include "business/device/encrypt_info_reply.h"
#include "business/device/error_code_reply.h"
#include "business/device/json/dump.h"
#include "business/device/login_reply.h"
#include "tests/business/device/device_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using namespace kbusiness::device;
using json::Json;

DeviceResponse response(int32_t code, std::string body) {
    DeviceResponse r;
    r.code = code;
    r.body = std::move(body);
    return r;
}

TEST(DeviceReplyCheck, Codes) {
    struct Case {
        const char* name;
        int32_t transport;
        const char* body;
        int expected;
    };
    const Case cases[] = {
        {"TransportCodeWins", -1, R"({"error_code":0})", -1},
        {"TransportCodeWithoutBody", -600003, "", -600003},
        {"CancelledBeforeSending", 1, "", 1},
        {"DeviceCode", 0, R"({"error_code":-40401})", -40401},
        {"Zero", 0, R"({"error_code":0})", 0},
        {"NoErrorCode", 0, R"({"system":{}})", 0},
        {"EmptyBody", 0, "", 0},
        {"NotJson", 0, "device busy", 0},
        {"NullErrorCode", 0, R"({"error_code":null})", 0},
        {"Array", 0, R"([{"error_code":-1}])", 0},
        {"PlainNumber", 0, "-5", 0},
        {"FractionCutTowardZero", 0, R"({"error_code":-1.9})", -1},
        {"True", 0, R"({"error_code":true})", 1},
        {"False", 0, R"({"error_code":false})", 0},
        {"LowBitsOfAWideNumber", 0, R"({"error_code":4294967295})", -1},
        {"LastOfTwo", 0, R"({"error_code":-1,"error_code":-2})", -2},
        {"NestedIsNotTheReplyCode", 0, R"({"system":{"error_code":-3}})", 0},
        // Not a code a device can mean: the reply is unreadable.
        {"Text", 0, R"({"error_code":"-40401"})", kReplyNotJson},
        {"ArrayCode", 0, R"({"error_code":[-1]})", kReplyNotJson},
        {"ObjectCode", 0, R"({"error_code":{"code":-1}})", kReplyNotJson},
        {"TrailingText", 0, R"({"error_code":-7} x)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getDeviceReplyErrorCode(response(c.transport, c.body)), c.expected);
    }
}

// ---- Channel section names ----

struct NamedDevice {
    const char* name;
    std::shared_ptr<DeviceInfo> device;
    std::shared_ptr<DeviceCommParam> param;
};

std::shared_ptr<DeviceCommParam> paramOn(int channel, bool forwarded) {
    auto p = std::make_shared<DeviceCommParam>();
    p->channel = channel;
    p->channelMode = forwarded;
    return p;
}

// A recorder whose channel 2 is the close-up sub-channel of a stitched camera.
std::shared_ptr<DeviceInfo> recorderWithCloseup() {
    auto device = devicetest::makeDevice(kKindRecorder);
    device->ensureChannelCount(4);
    devicetest::channel(*device, 2)->updateBaseInfo([](ChannelBaseInfo& b) {
        b.supportPanoramaStitchCloseup = true;
        b.mainChannel = 2;  // 1-based: channel 1 is the panorama
        b.subChannel = 3;   // and channel 2 its close-up
    });
    return device;
}

std::shared_ptr<DeviceInfo> multiSensorCamera() {
    auto device = devicetest::makeDevice(kKindCamera);
    devicetest::setMainSpec(*device, [](DeviceModuleSpec& s) { s.supportMultiSensor = true; });
    return device;
}

TEST(ChannelSectionNames, WorkedExamples) {
    const auto recorder = devicetest::makeDevice(kKindRecorder);
    const auto closeupRecorder = recorderWithCloseup();
    ASSERT_TRUE(closeupRecorder->isStitchCloseupChannel(2));
    const auto multi = multiSensorCamera();
    const auto single = devicetest::makeDevice(kKindCamera);
    struct Case {
        const char* name;
        std::shared_ptr<DeviceInfo> device;
        std::shared_ptr<DeviceCommParam> param;
        const char* prefix;
        const char* image;
        const char* push;
    };
    const Case cases[] = {
        {"RecorderChannel0Direct", recorder, paramOn(0, false), "chn1_", "chn1_image", "chn1_msg_push_info"},
        {"RecorderChannel3Direct", recorder, paramOn(3, false), "chn4_", "chn4_image", "chn4_msg_push_info"},
        {"RecorderItself", recorder, paramOn(-1, false), "", "image", "chn1_msg_push_info"},
        {"ForwardedCloseupChannel", closeupRecorder, paramOn(2, true), "chn2_", "chn2_image", "chn2_msg_push_info"},
        {"ForwardedOrdinaryChannel", recorder, paramOn(2, true), "", "image", "chn1_msg_push_info"},
        {"MultiSensorChannel1", multi, paramOn(1, false), "chn2_", "chn2_image", "chn2_msg_push_info"},
        {"MultiSensorChannel0", multi, paramOn(0, false), "", "image", "chn1_msg_push_info"},
        {"SingleSensorChannel0", single, paramOn(0, false), "", "image", "chn1_msg_push_info"},
        {"SingleSensorChannel5", single, paramOn(5, false), "", "image", "chn1_msg_push_info"},
        {"NoParam", recorder, nullptr, "", "image", "chn1_msg_push_info"},
        {"NoDevice", nullptr, paramOn(3, false), "", "image", "chn1_msg_push_info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeChannelPrefixFor(c.param, c.device), c.prefix);
        EXPECT_EQ(makeChannelSectionNameFor("image", c.param, c.device), c.image);
        EXPECT_EQ(makeChannelSectionNameFor("chn1_msg_push_info", c.param, c.device), c.push);
    }
}

TEST(ChannelSectionNames, ContextAndRename) {
    const ChannelContext none;
    EXPECT_EQ(none.channel, 1);
    EXPECT_EQ(makeChannelPrefix(none), "");
    EXPECT_EQ(makeChannelContext(nullptr, devicetest::makeDevice(kKindRecorder)).channel, 1);

    const ChannelContext ctx = makeChannelContext(paramOn(3, true), recorderWithCloseup());
    EXPECT_EQ(ctx.deviceType, kKindRecorder);
    EXPECT_TRUE(ctx.forwarded);
    EXPECT_FALSE(ctx.closeupSubChannel);  // channel 3 is an ordinary one
    EXPECT_EQ(ctx.channel, 4);
    EXPECT_EQ(makeChannelContext(paramOn(-1, false), recorderWithCloseup()).channel, -1);

    ChannelContext third;
    third.multiSensor = true;
    third.channel = 3;
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"chn1_x", "chn3_x"},       {"xchn1_", "chn3_xchn1_"}, {"chn1_", "chn3_"},
        {"chn1", "chn3_chn1"},      {"", "chn3_"},             {"chn1_chn1_a", "chn3_chn1_a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeChannelSectionName(c.name, third), c.expected);
        EXPECT_EQ(makeChannelSectionName(c.name, none), c.name);
    }
}

// ---- Value readers ----

TEST(DeviceReplyValues, ParseFloat) {
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"0.5", 0.5f},     {"  -2.25x", -2.25f}, {"+3", 3.0f},    {"1e3", 1000.0f}, {"1E-2", 0.01f},
        {".5", 0.5f},      {"5.", 5.0f},         {"1e", 1.0f},    {"1e+", 1.0f},    {"abc", 0.0f},
        {"", 0.0f},        {"-", 0.0f},          {".", 0.0f},     {"0x10", 0.0f},   {"12,5", 12.0f},
        {"1e-999", 0.0f},  {"\t\n7", 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(parseFloat(c.text), c.expected);
    }
    EXPECT_TRUE(std::isinf(parseFloat("1e999")));
    EXPECT_TRUE(std::isinf(parseFloat("3.5e38")));  // beyond float, though a double holds it
    EXPECT_LT(parseFloat("-1e999"), 0.0f);
    EXPECT_FALSE(std::isnan(parseFloat("nan")));
    EXPECT_EQ(parseFloat("inf"), 0.0f);
}

// The exact float, bit for bit, where a reader could round differently:
// halfway and long mantissas, the edges of float's range (the double is
// narrowed, so a value past float's largest is infinity even where float
// rounding would not reach it), subnormals and what underflows, negative
// zero.
TEST(DeviceReplyValues, ParseFloatIsExact) {
    struct Case {
        const char* text;
        uint32_t bits;
    };
    const Case cases[] = {
        {"0.5", 0x3F000000u},
        {"-0", 0x80000000u},
        {"-0.0", 0x80000000u},
        {"0.1", 0x3DCCCCCDu},
        {"1.17549435e-38", 0x00800000u},
        {"1.4e-45", 0x00000001u},
        {"7e-46", 0x00000000u},
        {"1e-310", 0x00000000u},
        {"3.4028234663852886e38", 0x7F7FFFFFu},
        {"3.4028235677973366e38", 0x7F800000u},
        {"3.40282357e38", 0x7F800000u},
        {"340282356779733661637539395458142568448", 0x7F800000u},
        {"16777217", 0x4B800000u},
        {"16777217.000000000000000000001", 0x4B800000u},
        {"0.30000000000000004441", 0x3E99999Au},
        {"9007199254740993", 0x5A000000u},
        {"2.2250738585072011e-308", 0x00000000u},
        {"4.9e-324", 0x00000000u},
        {"1e-400", 0x00000000u},
        {"00000000000000000000000000001.5", 0x3FC00000u},
        {"1.00000005960464477539062499999999999999999999999999", 0x3F800000u},
        {"100.5", 0x42C90000u},
        {"5012.5", 0x459CA400u},
        {"4987.5", 0x459BDC00u},
        {"4700.25", 0x4592E200u},
        {"-123456789012345678901234567890e-10", 0xDF2B54AAu},
        {".000000000000000000000000000000000000000000001401298464324817", 0x00000001u},
        {"1e38", 0x7E967699u},
        {"1e39", 0x7F800000u},
        {"123e-2x", 0x3F9D70A4u},
        {"  +44.1", 0x42306666u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const float value = parseFloat(c.text);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST(DeviceReplyValues, ParseIntList) {
    EXPECT_EQ(parseIntList({"1", " -2", "3x", "", "x", "99999999999"}),
              (std::vector<int>{1, -2, 3, 0, 0, std::numeric_limits<int32_t>::max()}));
    EXPECT_TRUE(parseIntList({}).empty());
}

// ---- Parse step and the login-family records ----

TEST(DeviceReplyParse, ParseStep) {
    struct Case {
        const char* name;
        const char* text;
        int result;
        int32_t errorCode;
    };
    const Case cases[] = {
        {"Empty", "", kReplyNotJson, 99},
        {"OpenBrace", "{", kReplyNotJson, 99},
        {"TrailingLetter", "{}x", kReplyNotJson, 99},
        {"TrailingWhiteSpace", "{} \n", 0, 99},
        {"EmptyArray", "[]", 0, 99},
        {"Number", "42", 0, 99},
        {"DeviceCodeIsStoredNotJudged", R"({"error_code":-1})", 0, -1},
        {"NullCode", R"({"error_code":null})", 0, 99},
        {"Fraction", R"({"error_code":1.9})", 0, 1},
        {"True", R"({"error_code":true})", 0, 1},
        {"TextOfDigits", R"({"error_code":"0"})", kReplyNotJson, 99},
        {"LastOfTwo", R"({"error_code":3,"error_code":4})", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCodeReply reply;
        reply.errorCode = 99;
        EXPECT_EQ(parseDeviceReply(c.text, reply), c.result);
        EXPECT_EQ(reply.errorCode, c.errorCode);
    }
}

TEST(DeviceReplyParse, EncryptInfoReply) {
    struct Case {
        const char* name;
        const char* text;
        int result;
        std::function<void(const EncryptInfoReply&)> check;
    };
    const auto untouched = [](const EncryptInfoReply& r) {
        EXPECT_EQ(r.key, "old");
        EXPECT_EQ(r.encryptTypes, (std::vector<std::string>{"9"}));
    };
    const Case cases[] = {
        {"OnlyErrorCode", R"({"error_code":-40401})", 0,
         [](const EncryptInfoReply& r) {
             EXPECT_EQ(r.errorCode, -40401);
             EXPECT_EQ(r.key, "old");  // a fresh record would be empty: absent keys leave fields alone
             EXPECT_EQ(r.md5EncryptType, 0);
         }},
        {"Whole", R"({"error_code":0,"encrypt_type":["1","2",3],"key":"PEM","nonce":"n1","md5_encrypt_type":1})", 0,
         [](const EncryptInfoReply& r) {
             EXPECT_EQ(r.encryptTypes, (std::vector<std::string>{"1", "2", "3"}));
             EXPECT_EQ(r.key, "PEM");
             EXPECT_EQ(r.nonce, "n1");
             EXPECT_EQ(r.md5EncryptType, 1);
         }},
        {"Md5True", R"({"md5_encrypt_type":true})", 0,
         [](const EncryptInfoReply& r) { EXPECT_EQ(r.md5EncryptType, 1); }},
        {"Md5Fraction", R"({"md5_encrypt_type":1.9})", 0,
         [](const EncryptInfoReply& r) { EXPECT_EQ(r.md5EncryptType, 1); }},
        {"NumbersAsTexts", R"({"encrypt_type":[1,2],"nonce":12})", 0,
         [](const EncryptInfoReply& r) {
             EXPECT_EQ(r.encryptTypes, (std::vector<std::string>{"1", "2"}));
             EXPECT_EQ(r.nonce, "12");
         }},
        {"EmptyListEmpties", R"({"encrypt_type":[]})", 0,
         [](const EncryptInfoReply& r) { EXPECT_TRUE(r.encryptTypes.empty()); }},
        // Wrong kinds: nothing stored, not even the keys read before them.
        {"Md5Text", R"({"key":"new","md5_encrypt_type":"1"})", kReplyNotJson, untouched},
        {"ListAsText", R"({"key":"new","encrypt_type":"1"})", kReplyNotJson, untouched},
        {"NullInList", R"({"encrypt_type":["1",null]})", kReplyNotJson, untouched},
        {"KeyAsObject", R"({"key":{"pem":"x"}})", kReplyNotJson, untouched},
        {"ErrorCodeText", R"({"error_code":"-1","key":"new"})", kReplyNotJson, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptInfoReply reply;
        reply.key = "old";
        reply.encryptTypes = {"9"};
        EXPECT_EQ(parseDeviceReply(c.text, reply), c.result);
        c.check(reply);
    }
}

TEST(DeviceReplyParse, LoginReplyRecords) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const LoginReply&)> check;
    };
    const Case cases[] = {
        {"TokenSentAsNumber", R"({"error_code":0,"stok":7,"user_group":"root"})",
         [](const LoginReply& r) {
             EXPECT_EQ(r.stok, "7");
             EXPECT_EQ(r.userGroup, "root");
         }},
        {"NoData", R"({"error_code":-40401})",
         [](const LoginReply& r) {
             EXPECT_EQ(r.errorCode, -40401);
             EXPECT_EQ(r.data.code, 0);
             EXPECT_EQ(r.data.time, 0);
             EXPECT_EQ(r.data.maxTime, 0);
             EXPECT_EQ(r.data.secLeft, 0);
             EXPECT_EQ(r.data.encryption.encryptType, 1);
         }},
        {"LockAndOfferInData",
         R"({"error_code":-40401,"data":{"code":-40404,"time":2,"max_time":5,"sec_left":120,)"
         R"("encrypt_type":[3,"2"],"key":"K","nonce":"N","md5_encrypt_type":true}})",
         [](const LoginReply& r) {
             EXPECT_EQ(r.data.code, -40404);
             EXPECT_EQ(r.data.time, 2);
             EXPECT_EQ(r.data.maxTime, 5);
             EXPECT_EQ(r.data.secLeft, 120);
             EXPECT_EQ(r.data.encryption.encryptTypes, (std::vector<std::string>{"3", "2"}));
             EXPECT_EQ(r.data.encryption.key, "K");
             EXPECT_EQ(r.data.encryption.nonce, "N");
             EXPECT_EQ(r.data.encryption.md5EncryptType, 1);
             EXPECT_EQ(r.data.encryption.encryptType, 1) << "the chosen form is not read";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginReply reply;
        readLoginReply(Json::parse(c.text), reply);
        c.check(reply);
    }
    // Whatever the "data" object holds, a form already chosen stays.
    for (const char* data : {R"({"encrypt_type":["1"],"encryptType":1,"encrypt_type_chosen":1})", R"({})",
                             R"({"md5_encrypt_type":1})", R"("not an object")"}) {
        SCOPED_TRACE(data);
        LoginLockInfo info;
        info.encryption.encryptType = 3;
        readLoginLockInfo(Json::parse(data), info);
        EXPECT_EQ(info.encryption.encryptType, 3);
    }
}

// ---- The request envelope ----

// A random request object of the protocol's shape: a method, one to three
// modules, each asking for sections by name, by list or table, or setting
// sections' keys to texts (with quotes, back-slashes, control characters
// and non-ASCII letters), numbers and lists.
class RequestMaker {
public:
    explicit RequestMaker(uint32_t seed) : rng_(seed) {}

    Json make() {
        static const char* const methods[] = {"get", "set", "do"};
        Json request = Json::object();
        const std::string method = methods[pick(3)];
        request["method"] = method;
        const int modules = 1 + pick(3);
        for (int m = 0; m < modules; ++m) {
            Json module = Json::object();
            if (method == "get") {
                switch (pick(3)) {
                    case 0: module["name"] = name(); break;
                    case 1: module["name"] = list(); break;
                    default: module["table"] = list(); break;
                }
            } else {
                const int sections = 1 + pick(3);
                for (int s = 0; s < sections; ++s) {
                    if (pick(5) == 0) {
                        module[name()] = "null";
                        continue;
                    }
                    Json keys = Json::object();
                    const int count = 1 + pick(4);
                    for (int k = 0; k < count; ++k) keys[name()] = value();
                    module[name()] = std::move(keys);
                }
            }
            request[name()] = std::move(module);
        }
        return request;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string name() {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz_0123456789ABC";
        std::string out;
        const int length = 1 + pick(12);
        for (int i = 0; i < length; ++i) out += letters[pick(int(sizeof(letters) - 1))];
        if (pick(4) == 0) out = "chn" + std::to_string(pick(64)) + "_" + out;
        return out;
    }

    std::string text() {
        // Every control character JSON must escape, quotes, back-slashes,
        // slashes, and UTF-8 of two, three and four bytes. (DEL is left out:
        // JSON does not escape it, and jq writes it as \u007f.)
        static const char* const pieces[] = {
            "a", "Z", "9", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f",
            "\xc3\xa9", "\xe9\x80\x9a\xe9\x81\x93", "\xe2\x80\xa8", "\xf0\x9f\x93\xb7", "{", "}", ":", ","};
        std::string out;
        const int length = pick(10);
        for (int i = 0; i < length; ++i) out += pieces[pick(int(std::size(pieces)))];
        return out;
    }

    Json list() {
        Json out = Json::array();
        const int count = pick(4);
        for (int i = 0; i < count; ++i) out.push_back(name());
        return out;
    }

    Json value() {
        switch (pick(6)) {
            case 0: return std::to_string(int(rng_()));
            case 1: return int64_t(int32_t(rng_()));
            case 2: {
                Json out = Json::array();
                for (int i = pick(3); i > 0; --i) out.push_back(text());
                return out;
            }
            default: return text();
        }
    }

    std::mt19937 rng_;
};

TEST(RequestEnvelope, CompactSortedTextMatchesJq) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RequestMaker maker(seed);
    std::vector<std::string> texts;
    std::string all;
    for (int i = 0; i < 200; ++i) {
        texts.push_back(json::dumpCompact(maker.make()));
        all += texts.back() + "\n";
    }
    const auto jq = halvo::test::runCommand({"jq", "-cS", "."}, all);
    ASSERT_EQ(jq.exitCode, 0) << jq.err;
    std::istringstream lines(jq.out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(i, texts.size());
        EXPECT_EQ(texts[i], line) << "object " << i;
        ++i;
    }
    EXPECT_EQ(i, texts.size());
}

TEST(RequestEnvelope, ExamplesOfTheProtocol) {
    const Json set = {{"method", "set"}, {"display", {{"screen", {{"brightness", "50"}}}}}};
    EXPECT_EQ(json::dumpCompact(set), R"({"display":{"screen":{"brightness":"50"}},"method":"set"})");
    const Json reboot = {{"method", "do"}, {"system", {{"reboot", "null"}}}};
    EXPECT_EQ(json::dumpCompact(reboot), R"({"method":"do","system":{"reboot":"null"}})");
    const Json table = {{"method", "get"}, {"chm", {{"table", Json::array({"chn_info"})}}}};
    EXPECT_EQ(json::dumpCompact(table), R"({"chm":{"table":["chn_info"]},"method":"get"})");
    // Non-ASCII stays UTF-8; bytes that are not UTF-8 are replaced, not thrown.
    EXPECT_EQ(json::dumpCompact(Json{{"name", "\xe9\x80\x9a"}}), "{\"name\":\"\xe9\x80\x9a\"}");
    EXPECT_EQ(json::dumpCompact(Json{{"name", "a\xff"}}), "{\"name\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
