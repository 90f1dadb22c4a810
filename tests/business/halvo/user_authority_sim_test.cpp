// The device right and the menu list against the simulated business
// platform.

#include "business/halvo/user_authority.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using namespace kbusiness::HalvoBusiness::authority;
using nlohmann::json;

// Writes each menu as id|sysType|name|url; in list order, so one string comparison checks fields,
// count and order together. An empty list gives "", while a menu with only an id still gives
// "x|||;".
std::string text(const std::list<UserMenu>& menus) {
    std::string out;
    for (const UserMenu& m : menus) out += m.menuId + "|" + m.sysType + "|" + m.menuName + "|" + m.menuUrl + ";";
    return out;
}

// Wraps a result in a rule that answers with error_code 0, so a row built with it tests only how
// the result itself is read.
json reply(json result) { return {{"reply", {{"error_code", 0}, {"result", std::move(result)}}}}; }

// Only a JSON true grants the right. A missing result or checkResult is a plain refusal with code
// 0, while a checkResult of another kind is an error, so 1 and "true" both give -600004 and no
// right.
TEST(UserAuthorityAgainstThePlatform, DeviceRightRows) {
    struct Row {
        const char* name;
        json rule;
        // Holds the code and the right as the callback got them: "0 1" is success and allowed,
        // "-80002 0" is the platform's own code passed through with the right refused.
        const char* expected;
    } rows[] = {
        {"simulator allows", json::object(), "0 1"},
        {"no result", {{"reply", {{"error_code", 0}}}}, "0 0"},
        {"result without checkResult", reply(json::object()), "0 0"},
        {"checkResult false", reply({{"checkResult", false}}), "0 0"},
        {"checkResult a number", reply({{"checkResult", 1}}), "-600004 0"},
        {"checkResult a text", reply({{"checkResult", "true"}}), "-600004 0"},
        {"platform code", {{"error_code", -80002}}, "-80002 0"},
        {"not JSON", {{"fault", "non_json"}}, "-10100 0"},
    };
    json rules = json::array();
    // Every row asks the same path, so rules are queued in row order and the loop below must send
    // its requests in that order, one at a time.
    for (const Row& row : rows) rules.push_back(once(kDeviceAuthorityCheckPath, row.rule));
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new Calls for each row makes the count start at zero, so the check for exactly one
        // callback is per row.
        Calls calls;
        deviceAuthorityCheck("SIMCAM0001", 2, [&](int32_t code, bool allowed) {
            calls.report("right", std::to_string(code) + " " + std::to_string(allowed));
        },
                             sim.gateway());
        ASSERT_TRUE(calls.wait("right"));
        EXPECT_EQ(calls.result("right"), row.expected);
        EXPECT_EQ(calls.count("right"), 1);
    }
    const auto entries = sim.entriesOf(kDeviceAuthorityCheckPath, 1);
    ASSERT_FALSE(entries.empty());
    // The body is compared as exact text, so key order and number kind matter: authType comes
    // first and 2 is unquoted.
    EXPECT_EQ(entries[0].value("body", ""), R"({"authType":2,"devId":"SIMCAM0001"})");
}

// An empty enterprise goes to the version 1 path and "e1" to version 2; both must flatten the menu
// tree into the same list. Unreadable replies must give an empty list, not the part read so far.
TEST(UserAuthorityAgainstThePlatform, MenuListRows) {
    // The expected list is flat, with the children m1.1 and m1.2 straight after their parent m1
    // and before m2. The two bars in a row in m1.2 are its empty name.
    const std::string simMenus =
        "m1|1|Preview|/preview;m1.1|1|Live|/preview/live;m1.2|1||/preview/tour;m2|2|Playback|/playback;";
    struct Row {
        const char* name;
        const char* enterprise;
        json rule;
        // The value 1 is a marker, not an expected code: it stands for any negative code other
        // than -1 and is used where the connection is dropped.
        int code;
        std::string menus;
    } rows[] = {
        {"version 1, the grandchild dropped, a null name kept empty", "", json::object(), 0, simMenus},
        {"version 2", "e1", json::object(), 0, simMenus},
        {"no result", "", {{"reply", {{"error_code", 0}}}}, 0, ""},
        {"errorCode a number or boolean", "",
         {{"reply", {{"error_code", 0}, {"errorCode", true}, {"result", {{{"menuId", "x"}}}}}}}, 0, "x|||;"},
        {"result not an array", "", reply("menus"), kCloudReplyUnreadable, ""},
        {"a name that is a number", "", reply({{{"menuId", "a"}, {"menuName", 5}}}), kCloudReplyUnreadable, ""},
        {"children not an array", "", reply({{{"menuId", "a"}, {"children", {{"menuId", "b"}}}}}),
         kCloudReplyUnreadable, ""},
        {"errorCode a text", "", {{"reply", {{"error_code", 0}, {"errorCode", "0"}, {"result", json::array()}}}},
         kCloudReplyUnreadable, ""},
        {"dropped connection", "", {{"fault", "drop"}}, 1, ""},
    };
    json rules = json::array();
    for (const Row& row : rows) {
        // Tests the first character, which is the terminating zero for "". The path chosen here
        // must match the one the query picks, or the row's rule would wait on a path that is not
        // asked.
        rules.push_back(once(*row.enterprise ? kUserMenuListPathV2 : kUserMenuListPathV1, row.rule));
    }
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        // Starts at a value that no row accepts, so a code that was never delivered cannot pass.
        int32_t got = 1;
        // The stale entry shows that failing rows really deliver an empty list: if it stayed, text
        // would give "stale|||;" instead of "".
        std::list<UserMenu> menus{{"stale", "", "", ""}};
        queryUserMenuList("p1", row.enterprise, [&](int32_t code, const std::list<UserMenu>& list) {
            got = code;
            menus = list;
            // Reported last, because the test thread reads got and menus as soon as its wait ends.
            calls.report("menus", "");
        },
                          sim.gateway());
        ASSERT_TRUE(calls.wait("menus"));
        if (row.code == 1) {
            EXPECT_LT(got, 0);
            EXPECT_NE(got, -1);
        } else {
            EXPECT_EQ(got, row.code);
        }
        EXPECT_EQ(text(menus), row.menus);
        EXPECT_EQ(calls.count("menus"), 1);
    }
    const auto v1 = sim.entriesOf(kUserMenuListPathV1, 1);
    const auto v2 = sim.entriesOf(kUserMenuListPathV2, 1);
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    // All version 1 rows send the same project and no enterprise, so the first entry can stand for
    // them. The enterpriseId key must be absent here, not empty.
    EXPECT_EQ(v1[0].value("body", ""), R"({"projectId":"p1"})");
    EXPECT_EQ(v2[0].value("body", ""), R"({"enterpriseId":"e1","projectId":"p1"})");
    EXPECT_EQ(v1[0].value("refused", ""), "");
    EXPECT_EQ(v2[0].value("refused", ""), "");
}

}  // namespace
