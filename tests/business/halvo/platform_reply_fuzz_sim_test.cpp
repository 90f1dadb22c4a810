// Randomly mutated module-spec, utility-page and menu replies from the
// simulated platform: every callback runs exactly once and nothing escapes
// the readers (run under ASan by the sanitizer build).

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/user_authority.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using nlohmann::json;

constexpr int kPerPath = 40;

json randomScalar(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return static_cast<int64_t>(rng()) - (1ll << 31);
        case 3: return 1.5 * static_cast<double>(rng() % 100);
        case 4: return "text" + std::to_string(rng() % 10);
        case 5: return json::array({1, "2", nullptr});
        case 6: return json::object({{"a", 1}});
        default: return std::numeric_limits<uint64_t>::max();
    }
}

// Replaces one node of `value` (itself included) by a random value.
void mutate(json& value, std::mt19937& rng) {
    if ((value.is_object() || value.is_array()) && !value.empty() && rng() % 4 != 0) {
        auto it = value.begin();
        std::advance(it, rng() % value.size());
        mutate(*it, rng);
        return;
    }
    value = randomScalar(rng);
}

// A body: a structural mutation, or its text cut or with a byte changed.
std::string mutatedBody(const json& base, std::mt19937& rng) {
    json copy = base;
    // Mostly inside "result", so that most bodies pass the reply check.
    for (unsigned n = 1 + rng() % 3; n > 0; --n) mutate(copy.is_object() && rng() % 8 ? copy["result"] : copy, rng);
    std::string text = kbusiness::device::json::dumpCompact(copy);
    switch (rng() % 5) {
        case 0: text.resize(rng() % (text.size() + 1)); break;
        case 1: text[rng() % text.size()] = "{}[]\",:0a"[rng() % 9]; break;
        default: break;
    }
    return text;
}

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
