// Randomly mutated recorder, authorised, region-device and storage replies
// (printed seed) through the loaders against the simulated platform: every
// load ends exactly once and nothing escapes the readers (run under ASan by
// the sanitizer build).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/monitor_loader_v1.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/storage_loader.h"
#include "tests/business/halvo/device_list_fixtures.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::platform::Deliveries;
using halvo::test::platform::deviceListFixture;
using halvo::test::platform::mutatedBody;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV1;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using kbusiness::HalvoBusiness::deviceList::StorageLoader;
using nlohmann::json;

constexpr int kRuns = 30;

TEST(DeviceListRepliesMutated, EveryLoadEndsOnce) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const json recorders = json::parse(deviceListFixture("recorder_page.reply.json"));
    const json authorised = json::parse(deviceListFixture("authorised_page.reply.json"));
    const json region = json::parse(deviceListFixture("region_devices.reply.json"));
    const json storages = json::parse(deviceListFixture("storages.reply.json"));
    json rules = json::array();
    for (int i = 0; i < kRuns; ++i) {
        rules.push_back(once(MonitorLoaderV2::kNvrPath, {{"raw", mutatedBody(recorders, rng)}}));
        rules.push_back(once(MonitorLoaderV2::kAuthorizedPath, {{"raw", mutatedBody(authorised, rng)}}));
        rules.push_back(once(MonitorLoaderV1::kPath, {{"raw", mutatedBody(region, rng)}}));
        rules.push_back(once(StorageLoader::kPath, {{"raw", mutatedBody(storages, rng)}}));
    }
    PlatformSim sim;
    const json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded());
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, rules)) << sim.error();

    int failures = 0;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        Deliveries seen;
        auto v2 = std::make_shared<MonitorLoaderV2>(seen.callbacks(), nullptr, true, sim.gateway());
        // One load after the other: the loader's end is its sender running
        // dry, which two loads side by side reach once or twice, as the
        // first is answered before or after the second is asked.
        v2->loadNvrs("P0001", seen.pages());
        ASSERT_TRUE(seen.waitFinished(1));
        v2->loadAuthorizedMonitors("P0001", "", seen.pages(), 1, "0");
        ASSERT_TRUE(seen.waitFinished(2));

        Deliveries v1Seen;
        auto sender = std::make_shared<CloudRequestSender>(v1Seen.allDone(), 5, sim.gateway());
        auto v1 = std::make_shared<MonitorLoaderV1>(v1Seen.callbacks(), v1Seen.pages(), sender, true, sim.gateway());
        v1->requestRegionDevices("R0004", "P0001", 0);
        ASSERT_TRUE(v1Seen.waitFinished());
        EXPECT_LE(v1Seen.pagesSeen().size(), 1u);
        if (v1Seen.pagesSeen().empty()) {
            EXPECT_LT(v1->loader()->lastError(), 0);
        }

        // Nothing else is on the wire: every end above has been reported.
        EXPECT_EQ(seen.finishedSeen().size(), 2u);
        EXPECT_EQ(v1Seen.finishedSeen().size(), 1u);
        for (int code : seen.finishedSeen()) failures += code != 0 ? 1 : 0;
    }
    std::printf("recorder and authorised loads that failed: %d of %d\n", failures, 2 * kRuns);
}

}  // namespace
