// The verification-code request against the simulated business platform.

#include "business/halvo/spec_dev_conf_vc.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::getSpecDevConfVC;
using kbusiness::HalvoBusiness::kSpecDevConfVCPath;
using nlohmann::json;

// Each expected string is the code followed by the account in brackets. A result that is no
// object, or has no cloudUserName, still succeeds with an empty account, but a name of the wrong
// kind turns the reply into an error.
TEST(VerificationCodeAgainstThePlatform, Rows) {
    struct Row {
        const char* name;
        json rule;
        const char* expected;
    } rows[] = {
        {"simulator's owner", json::object(), "0 [owner@sim.test]"},
        {"result not an object", {{"reply", {{"error_code", 0}, {"result", "x"}}}}, "0 []"},
        {"no cloudUserName", {{"reply", {{"error_code", 0}, {"result", json::object()}}}}, "0 []"},
        {"cloudUserName a number", {{"reply", {{"error_code", 0}, {"result", {{"cloudUserName", 5}}}}}},
         "-600004 []"},
        {"platform code", {{"error_code", -80301}}, "-80301 []"},
        {"empty body", {{"fault", "empty"}}, "-1 []"},
        {"not JSON", {{"fault", "non_json"}}, "-10100 []"},
    };
    json rules = json::array();
    // The rules are added in the order in which the loop below makes its calls, so each row meets
    // its own reply. Reordering one loop alone would mix them up.
    for (const Row& row : rows) rules.push_back(once(kSpecDevConfVCPath, row.rule));
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        getSpecDevConfVC("SIMCAM0001", [&](int32_t code, const std::string& account) {
            calls.report("vc", std::to_string(code) + " [" + account + "]");
        },
                         sim.gateway());
        // The callback refers to a local of this loop pass, so the pass must not end before it has
        // reported.
        ASSERT_TRUE(calls.wait("vc"));
        EXPECT_EQ(calls.result("vc"), row.expected);
        EXPECT_EQ(calls.count("vc"), 1);
    }
    const auto entries = sim.entriesOf(kSpecDevConfVCPath, 1);
    ASSERT_FALSE(entries.empty());
    // All rows send the same device id, so the first logged body stands for the rest.
    EXPECT_EQ(entries[0].value("body", ""), R"({"devId":"SIMCAM0001"})");
}

}  // namespace
