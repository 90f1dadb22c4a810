#include "net/npm/pipe_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace knet::npm {
namespace {

using knet::statistics::DataStatisticsCache;
using knet::statistics::DataStatisticsInterface;

class PipeLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        stats_.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", folder_.path(), "", true, false, "", "");
    }
    DataStatisticsCache::Records recorded() {
        recorder_.drain();
        DataStatisticsCache::Records out;
        stats_.cache()->fetchAllRecords(out);
        return out;
    }
    halvo::test::statistics::CacheFolder folder_;
    DataStatisticsInterface stats_;
    kutil::IdGenerator ids_{7};
    PipeLogRecorder recorder_{&stats_, &ids_};
};

TEST_F(PipeLogTest, EventsCarryNameCategorySequenceAndAttributes) {
    struct Row {
        const char* category;
        const char* text;
        const char* name;
    };
    const Row rows[] = {
        {"PipeLog", "PipeStop, id:3", "NPM.PipeLog"},
        {"PipeLog_SF", "cp failed, id:4, type1", "NPM.PipeLog_SF"},
        {"PipeLog", "", "NPM.PipeLog"},
    };
    for (const Row& row : rows) recorder_.record(row.category, row.text);
    const auto records = recorded();
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(rows[i].name + std::string(" ") + rows[i].text);
        const auto& r = records[i];
        EXPECT_EQ(r.name, rows[i].name);
        EXPECT_EQ(r.category, "common");
        EXPECT_EQ(r.path, "");
        // The generator's ids in turn: prefix 7 in the top byte, sequence from 0.
        EXPECT_EQ(r.seq, (7u << 24) | static_cast<uint32_t>(i));
        const auto attrs = nlohmann::json::parse(r.params);
        ASSERT_TRUE(attrs.contains("time"));
        EXPECT_TRUE(std::regex_match(attrs["time"].get<std::string>(), std::regex("[0-9]{17}")));
        if (*rows[i].text) {
            EXPECT_EQ(attrs.size(), 2u);
            EXPECT_EQ(attrs["event"], rows[i].text);
        } else {
            EXPECT_EQ(attrs.size(), 1u) << r.params;
        }
    }
    EXPECT_EQ(ids_.next(), (7u << 24) | 3u);
    EXPECT_EQ(recorder_.dropped(), 0u);
}

TEST_F(PipeLogTest, WritesTheDebugLine) {
    halvo::test::LogCapture capture;
    recorder_.record("PipeLog", "network changed");
    EXPECT_NE(capture.take().find("DataStatistics NPM.log: network changed"), std::string::npos);
}

// Events are handed on in batches, but none waits for a drain: a lone event,
// a batch short of one, a full one and more all reach the statistics by
// themselves.
TEST_F(PipeLogTest, EventsReachTheStatisticsWithoutADrain) {
    const size_t counts[] = {1, PipeLogRecorder::kBatch - 1, PipeLogRecorder::kBatch, 3 * PipeLogRecorder::kBatch + 1};
    int32_t total = 0;
    for (size_t count : counts) {
        SCOPED_TRACE(count);
        for (size_t i = 0; i < count; ++i) recorder_.record("PipeLog", "e" + std::to_string(i));
        total += static_cast<int32_t>(count);
        EXPECT_TRUE(halvo::test::statistics::eventually([&] { return stats_.cache()->totalCount() == total; }))
            << stats_.cache()->totalCount() << " of " << total;
    }
}

// Sets TZ for the test's length and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool hadOld_ = false;
};

std::string dateNow() {
    std::string out = halvo::test::runCommand({"date", "+%Y%m%d%H%M%S"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Zones far apart make the two local clocks differ in the hour (and
// mostly in the day), so a time taken in UTC would not fit both.
TEST(PipeLogTimeTest, IsSeventeenDigitsOfLocalTimeInEachZone) {
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        const std::string before = dateNow();
        const std::string ours = pipeLogTime();
        const std::string after = dateNow();
        ASSERT_TRUE(std::regex_match(ours, std::regex("[0-9]{17}"))) << ours;
        ASSERT_EQ(before.size(), 14u) << before;
        // Same-length digit strings order as the times they spell.
        EXPECT_LE(before, ours.substr(0, 14));
        EXPECT_GE(after, ours.substr(0, 14));
        EXPECT_LT(std::stoi(ours.substr(14)), 1000);
    }
}

}  // namespace
}  // namespace knet::npm
