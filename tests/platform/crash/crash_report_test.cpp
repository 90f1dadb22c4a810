#include "platform/crash/crash_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Restores the process's zone when a case is done.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

bool sameSecond(const platform::crash::CrashClock& clock, time_t moment) {
    tm local{};
    localtime_r(&moment, &local);
    return clock.year == local.tm_year + 1900 && clock.month == local.tm_mon + 1 && clock.day == local.tm_mday &&
           clock.hour == local.tm_hour && clock.minute == local.tm_min && clock.second == local.tm_sec;
}

std::string shown(const platform::crash::CrashClock& clock) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", clock.year, clock.month, clock.day, clock.hour,
             clock.minute, clock.second);
    return text;
}

class CrashLocalTime : public ::testing::TestWithParam<const char*> {};

// The handler's hand-made calendar must agree with the C library's for the
// zone prepared beforehand, east and west of UTC and off the full hour.
TEST_P(CrashLocalTime, AgreesWithTheLibraryForThePreparedZone) {
    ZoneScope zone(GetParam());
    platform::crash::prepareCrashLocalTime();
    // The handler reads CLOCK_REALTIME; time() may read a coarser clock
    // that lags it by a tick at a second's turn.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t before = now.tv_sec;
    const platform::crash::CrashClock clock = platform::crash::crashLocalTime();
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t after = now.tv_sec;
    EXPECT_TRUE(sameSecond(clock, before) || sameSecond(clock, after)) << shown(clock);
}

INSTANTIATE_TEST_SUITE_P(Zones, CrashLocalTime,
                         ::testing::Values("UTC0", "<+08>-8", "<-05>5", "<+0530>-5:30", "<-0930>9:30", "<+14>-14",
                                           "<-12>12"));

TEST(CrashFile, CreatesModeSixHundredAndNeverOpensATakenName) {
    halvo::test::TempDir folder;
    const std::string path = folder.file("crash.dmp");
    const mode_t oldMask = umask(0);
    const int fd = platform::crash::createCrashFile(path.c_str());
    umask(oldMask);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::crash::writeCrashReport(fd, "5.0", 11, nullptr, nullptr));
    platform::crash::closeCrashFile(fd);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_GT(info.st_size, 0);
    EXPECT_EQ(platform::crash::createCrashFile(path.c_str()), -EEXIST);
    // A link planted under the name is not followed either.
    const std::string link = folder.file("link.dmp");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    EXPECT_EQ(platform::crash::createCrashFile(link.c_str()), -EEXIST);
}

// A thread whose alternate stack someone else set up too small for the
// report (a sanitizer's runtime does) gets one that fits; a large enough one
// is kept.
TEST(CrashStack, ASmallStackAThreadWasGivenIsReplacedALargeOneKept) {
    for (const size_t given : {size_t(16 * 1024), size_t(256 * 1024)}) {
        SCOPED_TRACE(given);
        size_t after = 0;
        void* kept = nullptr;
        std::vector<char> memory(given);
        std::thread worker([&] {
            stack_t stack{};
            stack.ss_sp = memory.data();
            stack.ss_size = memory.size();
            ASSERT_EQ(sigaltstack(&stack, nullptr), 0);
            EXPECT_TRUE(platform::crash::prepareCrashStackForThisThread());
            stack_t current{};
            ASSERT_EQ(sigaltstack(nullptr, &current), 0);
            after = current.ss_size;
            kept = current.ss_sp;
            // Off before the buffer goes.
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        });
        worker.join();
        EXPECT_GE(after, size_t(64 * 1024));
        EXPECT_EQ(kept == memory.data(), given >= 64 * 1024);
    }
}

}  // namespace

