// The platform recording delegate while "not ready" answers come on the
// gateway's thread and its own timer's, and the transfer's thread stops it
// at any point of that: each download ends exactly once, on the transfer's
// thread.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/halvo_download_support.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::download::Download;
using halvo::test::platform::PlatformSim;
using namespace kbusiness::transfer;

TEST(HalvoDownloadDevVideoDelegateConcurrency, StopsRaceTheUrlAnswers) {
    ASSERT_TRUE(halvo::test::startDevMediaKinds({}));
    PlatformSim sim;
    ASSERT_TRUE(sim.start(nlohmann::json::array(), {{"url_busy_calls", 1000000}})) << sim.error();
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> answersBeforeStop(0, 3);
    const std::thread::id engine = halvo::test::engineThreadId();
    constexpr int kRounds = 12;
    // Several downloads at once, each with its own timer thread.
    std::vector<std::unique_ptr<Download>> downloads;
    std::vector<int> stopAfter;
    for (int i = 0; i < kRounds; ++i) {
        downloads.push_back(std::make_unique<Download>(sim, true, true, false, nullptr));
        stopAfter.push_back(answersBeforeStop(random));
        ASSERT_EQ(downloads.back()->start(), 0);
    }
    // Stopped after a growing number of requests of all of them, so that
    // stops meet requests in flight, waits and posted retries.
    for (int answers = 0; answers <= 3; ++answers) {
        const size_t all = sim.entriesOf(kbusiness::HalvoBusiness::transfer::HalvoGetDownloadUrlDelegate::kUrlPath,
                                         static_cast<size_t>(kRounds * answers))
                               .size();
        EXPECT_GE(all, static_cast<size_t>(kRounds * answers));
        for (int i = 0; i < kRounds; ++i) {
            if (stopAfter[i] == answers) downloads[i]->stop();
        }
    }
    for (auto& d : downloads) {
        ASSERT_TRUE(d->heard.waitFor(2));
        ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [] {}));
        const auto finishes = d->heard.finishes();
        EXPECT_EQ(finishes.size(), 2u);
        for (const auto& f : finishes) {
            EXPECT_EQ(f.code, error::kCannotStart);
            EXPECT_EQ(f.thread, engine);
        }
    }
    downloads.clear();
}

}  // namespace
