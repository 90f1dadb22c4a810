// The platform reply check: one table over the transport code and the reply
// bodies the platform (or whatever stands in front of it) may send, the log
// line that only platform codes write, and random bodies that must never
// make it throw.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/parse_cloud_error_code.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "tests/support/random_data.h"
#include "util/log/log.h"

namespace {

using kbusiness::HalvoBusiness::kCloudReplyIncomplete;
using kbusiness::HalvoBusiness::kCloudReplyNotJson;
using kbusiness::HalvoBusiness::parseCloudErrorCode;

std::shared_ptr<std::string> text(std::string s) { return std::make_shared<std::string>(std::move(s)); }

struct CheckCase {
    const char* name;
    int transport;
    std::shared_ptr<std::string> body;
    int code;
    bool logged;
};

std::string nested(size_t depth) {
    // {"error_code":0,"a":[[...1...]]}: the object is the first level.
    return R"({"error_code":0,"a":)" + halvo::test::gateway::nestedJson(depth - 1) + "}";
}

class CloudReplyCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(CloudReplyCheck, FoldsTransportAndErrorCodeIntoOneCode) {
    const CheckCase& c = GetParam();
    halvo::test::LogCapture log;
    // Only the error level passes: a line that still shows was written at it.
    kutil::Log::setLevel(kutil::Log::Error);
    EXPECT_EQ(parseCloudErrorCode("enterprise", c.transport, c.body), c.code);
    const std::string lines = log.take();
    if (c.logged) {
        const std::string expected = "enterprise: parse error_code:" + std::to_string(c.code) +
                                     ", params:[0x";
        EXPECT_EQ(lines.rfind(expected, 0), 0u) << lines;
        EXPECT_EQ(lines.find("\n\n"), lines.size() - 2) << "one line: " << lines;
    } else {
        EXPECT_EQ(lines, "");
    }
    // The form that hands the parsed body on answers alike; a body that
    // may be read comes with its document.
    nlohmann::json document;
    EXPECT_EQ(parseCloudErrorCode("enterprise", c.transport, c.body, document), c.code);
    if (c.code == 0) {
        EXPECT_TRUE(document.contains("error_code")) << document.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudReplyCheck,
    testing::Values(
        CheckCase{"TransportOverAGoodBody", -600000, text(R"({"error_code":0})"), -600000, false},
        CheckCase{"TransportWithoutBody", -1001, nullptr, -1001, false},
        CheckCase{"NoBody", 0, nullptr, kCloudReplyIncomplete, false},
        CheckCase{"EmptyBody", 0, text(""), kCloudReplyNotJson, false},
        CheckCase{"BlanksOnly", 0, text(" \r\n\t"), kCloudReplyNotJson, false},
        CheckCase{"Null", 0, text("null"), kCloudReplyIncomplete, false},
        CheckCase{"Array", 0, text("[]"), kCloudReplyIncomplete, false},
        CheckCase{"Number", 0, text("5"), kCloudReplyIncomplete, false},
        CheckCase{"Success", 0, text(R"({"error_code":0})"), 0, false},
        CheckCase{"SuccessInBlanks", 0, text(" \n{\"error_code\":0,\"result\":{}}\r\n "), 0, false},
        CheckCase{"MinusZero", 0, text(R"({"error_code":-0})"), 0, false},
        CheckCase{"PlatformCode", 0, text(R"({"error_code":-80125,"msg":"x"})"), -80125, true},
        CheckCase{"PlatformMinusOne", 0, text(R"({"error_code":-1})"), -1, true},
        CheckCase{"CodeAsText", 0, text(R"({"error_code":"0"})"), kCloudReplyIncomplete, false},
        CheckCase{"CodeAsFraction", 0, text(R"({"error_code":0.0})"), kCloudReplyIncomplete, false},
        CheckCase{"CodeWithExponent", 0, text(R"({"error_code":1e3})"), kCloudReplyIncomplete, false},
        CheckCase{"CodeAsBoolean", 0, text(R"({"error_code":true})"), kCloudReplyIncomplete, false},
        CheckCase{"CodeNull", 0, text(R"({"error_code":null})"), kCloudReplyIncomplete, false},
        CheckCase{"CodeAsObject", 0, text(R"({"error_code":{}})"), kCloudReplyIncomplete, false},
        CheckCase{"NoCode", 0, text(R"({"result":{}})"), kCloudReplyIncomplete, false},
        CheckCase{"NestedCodeOnly", 0, text(R"({"result":{"error_code":0}})"), kCloudReplyIncomplete,
                  false},
        CheckCase{"TrailingText", 0, text(R"({"error_code":0} x)"), kCloudReplyNotJson, false},
        CheckCase{"TwoValues", 0, text(R"({"error_code":0}{})"), kCloudReplyNotJson, false},
        CheckCase{"CutShort", 0, text(R"({"error_code":0)"), kCloudReplyNotJson, false},
        CheckCase{"Html", 0, text("<html><body>503</body></html>"), kCloudReplyNotJson, false},
        CheckCase{"AllOnes32", 0, text(R"({"error_code":4294967295})"), -1, true},
        CheckCase{"Beyond32Bits", 0, text(R"({"error_code":5000000000})"), 705032704, true},
        CheckCase{"LowestInt32", 0, text(R"({"error_code":-2147483648})"), INT32_MIN, true},
        CheckCase{"JustPastInt32", 0, text(R"({"error_code":2147483648})"), INT32_MIN, true},
        CheckCase{"NegativeBeyond32Bits", 0, text(R"({"error_code":-4294967297})"), -1, true},
        CheckCase{"ZeroLow32Bits", 0, text(R"({"error_code":4294967296})"), kCloudReplyIncomplete, false},
        CheckCase{"NegativeZeroLow32Bits", 0, text(R"({"error_code":-8589934592})"), kCloudReplyIncomplete,
                  false},
        CheckCase{"NulAfterTheObject", 0, text(std::string("{\"error_code\":0}\0tail", 21)), 0,
                  false},
        CheckCase{"NulAfterAPlatformCode", 0,
                  text(std::string("{\"error_code\":-80125}\0{", 23)), -80125, true},
        CheckCase{"NulInsideTheObject", 0, text(std::string("{\"error_c\0ode\":0}", 17)),
                  kCloudReplyNotJson, false},
        CheckCase{"NestedToTheBound", 0, text(nested(64)), 0, false},
        CheckCase{"NestedPastTheBound", 0, text(nested(65)), kCloudReplyNotJson, false},
        CheckCase{"NestedHostile", 0,
                  text(halvo::test::gateway::hostileReply(R"({"error_code":0,"a":)", "}")),
                  kCloudReplyNotJson, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies cut, spliced and flipped at random from replies that pass: the
// check answers each with one of its codes or a 32-bit platform code and
// never throws.
TEST(CloudReplyCheckMutations, NothingEscapes) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const std::string seeds[] = {
        R"({"error_code":0,"result":{"list":[1,2.5,"x",true,null],"total":3}})",
        R"({"error_code":-80125,"msg":"\u540d\"\\"})",
        R"({"error_code":4294967295})",
        "{\"error_code\":0}\0{\"error_code\":1}",
    };
    const std::vector<std::string> noise = halvo::test::randomBuffers(seed, 64, 24);
    halvo::test::LogCapture log;  // the platform-code lines go nowhere visible
    for (int round = 0; round < 20000; ++round) {
        std::string body = seeds[random() % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !body.empty(); ++e) {
            const size_t at = random() % (body.size() + 1);
            switch (random() % 4) {
                case 0: body.resize(at); break;
                case 1: body.insert(at, noise[random() % noise.size()]); break;
                case 2:
                    if (at < body.size()) body[at] = static_cast<char>(random());
                    break;
                default: body.insert(at, std::string(random() % 80, "[{"[random() % 2])); break;
            }
        }
        int code = 0;
        ASSERT_NO_THROW(code = parseCloudErrorCode("fuzz", 0, text(body))) << round;
        (void)code;
        if (round % 1000 == 0) log.take();
    }
}

}  // namespace
