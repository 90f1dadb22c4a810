// Randomly mutated module-spec, utility-page and menu replies from the
// simulated platform: every callback runs exactly once and nothing escapes
// the readers (run under ASan by the sanitizer build).

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/user_authority.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::mutatedBody;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using nlohmann::json;

constexpr int kPerPath = 40;

TEST(PlatformRepliesMutated, EveryCallbackRunsOnce) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const json moduleV1 = {{"error_code", 0},
                           {"result",
                            {{"version", 1},
                             {"korrinId", "k"},
                             {"account", {{"app/login", {1, 2}}, {"clientPermissions", {1}}}},
                             {"playback", {{"searchVideo", {1, 3}}}}}}};
    const json moduleV2 = {{"error_code", 0},
                           {"result",
                            {{"version", 2},
                             {"account", {{"app/login", {{"encrypted", 1}}}}},
                             {"logmanager", {{"msgpush", 1}}}}}};
    const json pages = {{"error_code", 0}, {"result", {{"utilityBrowserPage", {"a", "b"}}}}};
    const json menus = {{"error_code", 0},
                        {"result",
                         {{{"menuId", "m"},
                           {"menuName", "n"},
                           {"children", {{{"menuId", "c"}, {"children", {{{"menuId", "g"}}}}}}}}}}};
    json rules = json::array();
    for (int i = 0; i < kPerPath; ++i) {
        rules.push_back(once(HalvoProtocolSpec::kModuleSpecPath,
                             {{"raw", mutatedBody(i % 2 ? moduleV1 : moduleV2, rng)}}));
        rules.push_back(once(HalvoProtocolSpec::kUtilityBrowserPagePath, {{"raw", mutatedBody(pages, rng)}}));
        rules.push_back(once(kbusiness::HalvoBusiness::authority::kUserMenuListPathV1,
                             {{"raw", mutatedBody(menus, rng)}}));
    }
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    HalvoProtocolSpec spec;
    Calls calls;
    // One request of each path at a time, so the rules go in order.
    for (int i = 0; i < kPerPath; ++i) {
        const std::string n = std::to_string(i);
        spec.getModuleSpec([&calls, &spec, n](int32_t code) {
            (void)spec.searchVideoV3();
            calls.report("spec" + n, std::to_string(code));
        },
                           sim.gateway());
        spec.getUtilityBrowserPage(
            [&calls, n](int32_t code, const std::list<std::string>&) { calls.report("pages" + n, std::to_string(code)); },
            sim.gateway());
        kbusiness::HalvoBusiness::authority::queryUserMenuList(
            "p", "",
            [&calls, n](int32_t code, const std::list<kbusiness::HalvoBusiness::authority::UserMenu>&) {
                calls.report("menus" + n, std::to_string(code));
            },
            sim.gateway());
        ASSERT_TRUE(calls.waitTotal(3 * (i + 1)));
    }
    EXPECT_EQ(calls.total(), 3 * kPerPath);
    for (int i = 0; i < kPerPath; ++i) {
        for (const char* name : {"spec", "pages", "menus"}) {
            EXPECT_EQ(calls.count(name + std::to_string(i)), 1) << name << i;
        }
    }
}

}  // namespace
