/*
 * Checks how recordNewCrashReports turns the .dmp files of a folder into exception records in the
 * statistics cache. A mark, made of the modification time and name of the last recorded report,
 * goes in and comes back with the count. The caller keeps that mark and passes it to the next
 * call, which is how one report is recorded once although its file stays in place. The tests write
 * reports with chosen times and read the records back from the cache.
 */
#include "app/statistics/crash_records.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/temp_dir.h"

namespace halvo::statistics {
namespace {

using knet::statistics::DataEventRecord;
using knet::statistics::DataStatisticsCache;
using knet::statistics::DataStatisticsInterface;

class CrashRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        stats_.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", cacheFolder_.path(), "", true, false,
                          "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210");
        // The folder is handed over with its closing slash, since names are appended to it
        // directly.
        crash_ = reports_.path() + "/";
    }

    // A report with the given modification time (seconds, nanoseconds).
    void writeReport(const std::string& name, time_t seconds, long nanoseconds = 0) {
        // The stream is a temporary, closed at the end of this statement, so no later write can
        // replace the time set below.
        std::ofstream(crash_ + name) << "HalvoClient crash report 1\n";
        // utimensat takes the access time first and the modification time second; both get the
        // same value.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (crash_ + name).c_str(), times, 0), 0);
    }

    // The crash records now in lumds.db, oldest first; none may wait in memory.
    std::vector<DataEventRecord> storedRecords() {
        EXPECT_EQ(stats_.cache()->memoryCount(), 0);
        DataStatisticsCache::Records all;
        stats_.cache()->fetchAllRecords(all);
        std::vector<DataEventRecord> crashes;
        for (const DataEventRecord& record : all)
            if (record.name == kCrashEventName) crashes.push_back(record);
        return crashes;
    }

    std::shared_ptr<halvo::test::statistics::FakeClock> clock_ =
        std::make_shared<halvo::test::statistics::FakeClock>();
    halvo::test::statistics::CacheFolder cacheFolder_;
    // Built from clock_, so it must stay declared after it; being declared after cacheFolder_ as
    // well, it is destroyed before that folder object.
    DataStatisticsInterface stats_{clock_};
    halvo::test::TempDir reports_;
    std::string crash_;
};

TEST_F(CrashRecordsTest, EachReportIsRecordedOnceByItsFileName) {
    writeReport("crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp", 1766224801);
    writeReport("crash_x64_4.2.0.63_2026-12-20 09-00-00.dmp", 1766221200);
    // A folder whose name ends in .dmp is no report: the count below stays at 2.
    ASSERT_EQ(mkdir((crash_ + "folder.dmp").c_str(), 0700), 0);

    const CrashRecordResult first = recordNewCrashReports(stats_, crash_, "");
    EXPECT_EQ(first.recorded, 2);
    const std::vector<DataEventRecord> records = storedRecords();
    ASSERT_EQ(records.size(), 2u);
    // Oldest first, each an exception record with a page-view id of its own.
    EXPECT_EQ(records[0].path, "crash_x64_4.2.0.63_2026-12-20 09-00-00.dmp");
    EXPECT_EQ(records[1].path, "crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp");
    EXPECT_NE(records[0].pvi, records[1].pvi);
    for (const DataEventRecord& record : records) {
        EXPECT_EQ(record.category, "exception");
        EXPECT_EQ(nlohmann::json::parse(record.params), (nlohmann::json{{"exty", "WinCrash"}, {"swed", "x64"}}));
        EXPECT_EQ(record.path.find('/'), std::string::npos) << record.path;
    }
    // The mark is the modification time in nanoseconds, a space and the file name: 1766224801
    // seconds become 1766224801000000000. The later of the two reports supplies it.
    EXPECT_EQ(first.lastRecorded, "1766224801000000000 crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp");

    // The next start with the stored mark records nothing more.
    const CrashRecordResult again = recordNewCrashReports(stats_, crash_, first.lastRecorded);
    EXPECT_EQ(again.recorded, 0);
    EXPECT_EQ(again.lastRecorded, first.lastRecorded);
    EXPECT_EQ(storedRecords().size(), 2u);
}

TEST_F(CrashRecordsTest, TheMarkDecidesWhichReportsAreNew) {
    writeReport("a.dmp", 1000, 5);
    writeReport("b.dmp", 1000, 5);  // same moment, later name
    writeReport("c.dmp", 1000, 4);  // earlier moment, later name
    writeReport("d.dmp", 2000);
    struct Row {
        const char* name;
        std::string mark;
        std::vector<std::string> recorded;
        std::string after;
    };
    // A mark that cannot be read, or that lacks the name, counts as no mark, so reports are
    // recorded again rather than lost. A mark later than each report comes back unchanged and does
    // not move backwards.
    const Row rows[] = {
        {"no mark", "", {"c.dmp", "a.dmp", "b.dmp", "d.dmp"}, "2000000000000 d.dmp"},
        {"malformed mark counts all", "soon a.dmp", {"c.dmp", "a.dmp", "b.dmp", "d.dmp"}, "2000000000000 d.dmp"},
        {"mark without a name", "1000000000005", {"c.dmp", "a.dmp", "b.dmp", "d.dmp"}, "2000000000000 d.dmp"},
        {"same moment, later name is new", "1000000000005 a.dmp", {"b.dmp", "d.dmp"}, "2000000000000 d.dmp"},
        {"between reports", "1500000000000 z.dmp", {"d.dmp"}, "2000000000000 d.dmp"},
        {"after every report", "3000000000000 a.dmp", {}, "3000000000000 a.dmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // storedRecords() returns whatever the cache holds, so the previous row's records must go
        // first. The files remain and are judged anew by each row's mark.
        stats_.cache()->clearAll();
        const CrashRecordResult result = recordNewCrashReports(stats_, crash_, row.mark);
        std::vector<std::string> paths;
        for (const DataEventRecord& record : storedRecords()) paths.push_back(record.path);
        EXPECT_EQ(paths, row.recorded);
        EXPECT_EQ(result.recorded, static_cast<int>(row.recorded.size()));
        EXPECT_EQ(result.lastRecorded, row.after);
    }
}

TEST_F(CrashRecordsTest, AMissingFolderRecordsNothing) {
    const CrashRecordResult result = recordNewCrashReports(stats_, crash_ + "absent/", "7 x.dmp");
    EXPECT_EQ(result.recorded, 0);
    // The mark survives a missing folder, so reports already recorded stay known if the folder
    // comes back.
    EXPECT_EQ(result.lastRecorded, "7 x.dmp");
    EXPECT_TRUE(storedRecords().empty());
}

}  // namespace
}  // namespace halvo::statistics
