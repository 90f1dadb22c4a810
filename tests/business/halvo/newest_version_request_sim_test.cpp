// The newest-version query against the simulated consumer cloud, which
// checks the request's signature: the body's members, the reply read into
// the version record, and the failures that give an empty record.

#include "business/halvo/newest_version_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/callback_outcomes.h"
#include "tests/net/p2p/consumer_cloud_road.h"

namespace {

namespace up = kbusiness::appUpdate;
using json = nlohmann::json;

// The one answer of a query.
struct Answer : halvo::test::platform::Outcome<int, const up::NewestVersionInfo&> {
    int code() const { return std::get<0>(got); }
    const up::NewestVersionInfo& info() const { return std::get<1>(got); }
};

up::NewestVersionRequest windowsRequest() {
    up::NewestVersionRequest r;
    r.currentVersionCode = 63;
    r.appPackageName = "com.quorvex.halvo";
    r.platformVersion = "10.0.19045";
    r.platform = "WINDOWS";
    return r;
}

TEST(NewestVersionBody, CloudUserNameOnlyWhenGiven) {
    up::NewestVersionRequest r = windowsRequest();
    EXPECT_EQ(r.body(), R"({"method":"getNewestAppVersionWithPlatform","params":{"appPackageName":"com.quorvex.halvo",)"
                        R"("currentVersionCode":63,"platform":"WINDOWS","platformVersion":"10.0.19045"}})");
    r.cloudUserName = "李雷";
    EXPECT_EQ(json::parse(r.body())["params"]["cloudUserName"], "李雷");
}

TEST(NewestVersionSize, DecimalIntText) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"1048576", true, 1048576}, {"  -12", true, -12}, {"+7", true, 7}, {"123abc", true, 123},
                 {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
                 {"99999999999999999999", false, 0}, {"abc", false, 0}, {"-", false, 0}, {" ", false, 0}};
    for (const auto& c : cases) {
        int out = 0;
        EXPECT_EQ(up::parseSizeText(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

class NewestVersionQuery : public testing::Test {
protected:
    void start(const json& rules = json::array()) {
        // The old road goes first: it puts back the signing keys it replaced.
        if (road_) road_->stop();
        road_.reset();
        road_ = std::make_unique<halvo::test::p2p::ConsumerCloudRoad>();
        road_->start(json::object(), up::kConsumerCloudService, "service.device",
                     {{"rules", rules}, {"consumer", json::object()}});
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        if (road_) road_->stop();
    }
    // The server's last entry for "/".
    json lastEntry() {
        json last;
        for (const std::string& line : road_->server.logLines()) {
            json e = json::parse(line, nullptr, false);
            if (e.is_object() && e.value("path", "") == "/") last = e;
        }
        return last;
    }
    std::unique_ptr<halvo::test::p2p::ConsumerCloudRoad> road_;
};

TEST_F(NewestVersionQuery, SignedQueryAndItsAnswer) {
    start();
    Answer a;
    windowsRequest().send(road_->gateway, a.callback());
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(a.code(), 0);
    EXPECT_EQ(a.info().versionCode, 64);
    EXPECT_EQ(a.info().versionName, "2.0.64");
    EXPECT_EQ(a.info().size, 1048576);
    EXPECT_EQ(a.info().upgradeLevel, 1);
    EXPECT_EQ(a.info().md5, "0123456789abcdef0123456789abcdef");
    const json entry = lastEntry();
    EXPECT_EQ(entry.value("method", ""), "POST");
    EXPECT_TRUE(entry["headers"].contains("X-Authorization"));
    EXPECT_FALSE(entry.contains("refused")) << entry.dump();
    EXPECT_EQ(json::parse(entry.value("body", "null"))["params"].size(), 4u);
}

TEST_F(NewestVersionQuery, RepliesReadOrRefused) {
    struct Case {
        const char* name;
        json rule;
        int code;
        int versionCode, size;
        const char* md5;
    };
    const json minimal = {{"error_code", 0},
                          {"result", {{"versionCode", 64}, {"size", "1048576"}, {"upgradeLevel", 1}}}};
    const Case cases[] = {
        {"members left out", {{"reply", minimal}}, 0, 64, 1048576, ""},
        {"size as a number", {{"patch", {{"result.size", 2048}}}}, 0, 64, 2048, "0123456789abcdef0123456789abcdef"},
        {"size with letters after", {{"patch", {{"result.size", "123ab"}}}}, 0, 64, 123,
         "0123456789abcdef0123456789abcdef"},
        {"fractional version, numeric md5", {{"patch", {{"result.versionCode", 64.9}, {"result.md5", 12}}}}, 0, 64,
         1048576, "12"},
        {"cloud failure", {{"reply", {{"error_code", -20571}}}}, -20571, 0, 0, ""},
        {"positive cloud code", {{"error_code", 3}}, 3, 0, 0, ""},
        {"not JSON", {{"fault", "non_json"}}, -10100, 0, 0, ""},
        {"no error_code", {{"reply", {{"result", minimal["result"]}}}}, -1, 0, 0, ""},
        {"error_code as text", {{"reply", {{"error_code", "0"}, {"result", minimal["result"]}}}}, -1, 0, 0, ""},
        // The update is still offered when the size tells nothing.
        {"size that is no number", {{"patch", {{"result.size", "big"}}}}, 0, 64, 0,
         "0123456789abcdef0123456789abcdef"},
        {"size of a sign alone", {{"patch", {{"result.size", " -"}}}}, 0, 64, 0, "0123456789abcdef0123456789abcdef"},
        {"size past an int", {{"patch", {{"result.size", "4294967296"}}}}, up::kVersionReplyUnreadable, 0, 0, ""},
        {"version of the wrong kind", {{"patch", {{"result.versionCode", "64"}}}}, up::kVersionReplyUnreadable, 0,
         0, ""},
        // Each of these keeps 64 in its low 32 bits.
        {"version past an int", {{"patch", {{"result.versionCode", 4294967360LL}}}}, up::kVersionReplyUnreadable, 0,
         0, ""},
        {"version below an int", {{"patch", {{"result.versionCode", -4294967232LL}}}}, up::kVersionReplyUnreadable,
         0, 0, ""},
        {"fractional version past an int", {{"patch", {{"result.versionCode", 4294967360.5}}}},
         up::kVersionReplyUnreadable, 0, 0, ""},
        {"the largest int version", {{"patch", {{"result.versionCode", 2147483647}}}}, 0, 2147483647, 1048576,
         "0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.rule;
        rule["match"] = {{"path", "/"}};
        start(json::array({rule}));
        Answer a;
        windowsRequest().send(road_->gateway, a.callback());
        ASSERT_TRUE(a.wait());
        EXPECT_EQ(a.code(), c.code);
        EXPECT_EQ(a.info().versionCode, c.versionCode);
        EXPECT_EQ(a.info().size, c.size);
        EXPECT_EQ(a.info().md5, c.md5);
        if (c.code != 0) {
            EXPECT_TRUE(a.info().versionName.empty() && a.info().appUrl.empty());
        }
    }
}

}  // namespace
