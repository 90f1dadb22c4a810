#include "net/statistics/data_upload_strategy_custom.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/data_statistics_net_service.h"
#include "net/statistics/statistics_error.h"
#include "tests/net/statistics/statistics_test_support.h"

namespace knet::statistics {
namespace {

using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::eventually;
using halvo::test::statistics::FakeClock;

constexpr int64_t kMinuteMs = 60000;
constexpr int32_t kStartMinute = 28333333;

class StrategyTest : public ::testing::Test {
protected:
    StrategyTest() { stats_.openCache(folder_.path()); }

    std::unique_ptr<DataUploadStrategyCustom> makeStrategy(bool withService = true) {
        auto strategy = std::make_unique<DataUploadStrategyCustom>(
            stats_, withService ? std::weak_ptr<DataStatisticsNetService>(stats_.netService())
                                : std::weak_ptr<DataStatisticsNetService>());
        // The timer's first pass uploads and goes to sleep.
        EXPECT_TRUE(clock_->waitForWaits(++waits_));
        return strategy;
    }
    // Moves the clock to the end of the timer's sleep and waits until the
    // timer has looked at it and sleeps again. (A move that stops short of
    // the sleep's end leaves the timer asleep: clock_->advance.)
    void advanceMinutes(int64_t minutes) {
        clock_->advance(minutes * kMinuteMs);
        ASSERT_TRUE(clock_->waitForWaits(++waits_));
    }
    std::vector<int64_t> sleptMinutes() const {
        std::vector<int64_t> out;
        for (int64_t ms : clock_->requested()) out.push_back(ms / kMinuteMs);
        return out;
    }
    void addRecords(int count) {
        for (int i = 0; i < count; ++i) {
            DataEventRecord r = stats_.buildRecord("common", "E", "", nullptr, static_cast<uint32_t>(records_++));
            ASSERT_EQ(stats_.cache()->addRecord(r), 0);
        }
    }

    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kStartMinute * kMinuteMs);
    CacheFolder folder_;
    DataStatisticsInterface stats_{clock_};
    int64_t waits_ = 0;
    int records_ = 0;
};

TEST_F(StrategyTest, TheFirstPassUploadsAtOnce) {
    auto strategy = makeStrategy();
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute);
    EXPECT_EQ(sleptMinutes(), std::vector<int64_t>({180}));
}

TEST_F(StrategyTest, ABatchWorthOfRecordsUploads) {
    auto strategy = makeStrategy();
    clock_->advance(10 * kMinuteMs);
    struct Row {
        int total;
        bool uploads;
    };
    const Row rows[] = {{49, false}, {50, true}, {51, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        addRecords(row.total - stats_.cache()->totalCount());
        clock_->advance(kMinuteMs);
        const int32_t before = strategy->lastUploadMinute();
        strategy->onRecordAdded();
        const int32_t now = static_cast<int32_t>(clock_->nowMs() / kMinuteMs);
        EXPECT_EQ(strategy->lastUploadMinute(), row.uploads ? now : before);
        EXPECT_EQ(stats_.netService()->turns(), row.uploads ? (row.total + 49) / 50 : 0);
    }
}

TEST_F(StrategyTest, AnUploadByAFullCacheMovesTheTimer) {
    auto strategy = makeStrategy();
    clock_->advance(100 * kMinuteMs);
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute) << "100 minutes: not yet";
    addRecords(50);
    strategy->onRecordAdded();
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute + 100);
    advanceMinutes(80);  // the timer wakes 80 minutes after the cache's upload
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute + 100);
    advanceMinutes(100);
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute + 280);
    EXPECT_EQ(sleptMinutes(), std::vector<int64_t>({180, 100, 180}));
}

TEST_F(StrategyTest, LongIntervalsAreSleptInPiecesOfADay) {
    stats_.setUploadIntervalMinutes(3000);
    auto strategy = makeStrategy();
    advanceMinutes(1440);
    advanceMinutes(1440);
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute);
    advanceMinutes(120);
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute + 3000);
    EXPECT_EQ(sleptMinutes(), std::vector<int64_t>({1440, 1440, 120, 1440}));
}

// An interval below one minute would let the timer upload and wake again at
// once, for ever: it sleeps a minute between uploads instead.
TEST_F(StrategyTest, IntervalsBelowAMinuteSleepAMinute) {
    for (const int32_t interval : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(interval);
        stats_.setUploadIntervalMinutes(interval);
        const size_t before = clock_->requested().size();
        auto strategy = makeStrategy();
        const int32_t started = strategy->lastUploadMinute();
        advanceMinutes(1);
        EXPECT_EQ(strategy->lastUploadMinute(), started + 1);
        const std::vector<int64_t> slept = sleptMinutes();
        EXPECT_EQ(std::vector<int64_t>(slept.begin() + static_cast<std::ptrdiff_t>(before), slept.end()),
                  std::vector<int64_t>({1, 1}));
        strategy.reset();
    }
}

TEST_F(StrategyTest, WithoutTheServiceUploadNowFailsAndTheTimerGoesOn) {
    auto strategy = makeStrategy(false);
    EXPECT_EQ(strategy->uploadNow(), kUploadRefused);
    advanceMinutes(180);
    advanceMinutes(180);
    EXPECT_EQ(strategy->lastUploadMinute(), kStartMinute + 360);
}

TEST_F(StrategyTest, DestructionEndsTheSleepAtOnce) {
    auto strategy = makeStrategy();
    strategy.reset();  // would hang on a sleep that is not woken
    SUCCEED();
}

// Made without an interface, the strategy and the service it triggers go by
// the process-wide one: its minute is the upload's, and a service that is
// gone refuses.
TEST(StrategyProcessWideTest, UploadsThroughTheServiceWhileItLives) {
    DataStatisticsInterface& stats = DataStatisticsInterface::instance();
    auto service = std::make_shared<DataStatisticsNetService>();
    DataUploadStrategyCustom strategy{std::weak_ptr<DataStatisticsNetService>(service)};
    const int64_t before = stats.nowMs() / kMinuteMs;
    EXPECT_EQ(strategy.uploadNow(), 0);
    EXPECT_GE(strategy.lastUploadMinute(), before);
    EXPECT_LE(strategy.lastUploadMinute(), stats.nowMs() / kMinuteMs);
    service.reset();
    EXPECT_EQ(strategy.uploadNow(), kUploadRefused);
}

}  // namespace
}  // namespace knet::statistics
