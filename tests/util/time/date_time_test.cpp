#include "util/time/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>

#include "tests/support/zone_guard.h"

namespace {

using namespace kutil::time;

using halvo::test::ZoneGuard;

// 2026-12-15 23:30:00 UTC
constexpr int64_t kLateEvening = 1797377400;

TEST(DateTimeTest, SameDayDependsOnTheZone) {
    EXPECT_FALSE(isSameDay(kLateEvening, kLateEvening + 3600, 0));
    EXPECT_TRUE(isSameDay(kLateEvening, kLateEvening + 3600, 8));
    EXPECT_FALSE(isSameDay(-10, 0, 0)) << "an unconvertible time is never the same day";
}

TEST(DateTimeTest, DateStrings) {
    struct Case {
        int64_t t;
        int tz;
        const char* expected;
    } cases[] = {
        {0, 8, "19700101"},
        {0, -1, ""},  // shifted below zero
        {kLateEvening, 0, "20261215"},
        {kLateEvening, 8, "20261216"},
        {32535215999LL, 0, "30001231"},
        {32535216000LL, 0, ""},  // past the year 3000
    };
    for (const auto& c : cases) EXPECT_EQ(dateString(c.t, c.tz), c.expected) << c.t << " tz " << c.tz;
}

TEST(DateTimeTest, DayBoundsOnAComputerInTheDevicesZone) {
    ZoneGuard zone("CST-8");  // UTC+8 without daylight saving
    // 2026-12-16 07:30 at UTC+8; its day starts at 2026-12-15 16:00 UTC.
    EXPECT_EQ(startOfDay(kLateEvening, 8), 1797350400);
    EXPECT_EQ(endOfDay(kLateEvening, 8), 1797350400 + 86399);
}

TEST(DateTimeTest, DayBoundsOnAComputerInAnotherZone) {
    ZoneGuard zone("UTC0");
    // The same device day, read as the computer-local calendar date.
    EXPECT_EQ(startOfDay(kLateEvening, 8), 1797379200);
    EXPECT_EQ(endOfDay(kLateEvening, 8), 1797379200 + 86399);
}

TEST(DateTimeTest, UnconvertibleTimesGiveMinusOne) {
    EXPECT_EQ(startOfDay(-1, 0), -1);
    EXPECT_EQ(endOfDay(100, -1), -1);
    EXPECT_EQ(endOfDay(40000000000LL, 0), -1);
}

// A convertible time whose day, read on the computer's own zone, starts
// before 1970 or ends past the last convertible second is no day either.
TEST(DateTimeTest, LocalDayBoundsOutsideTheRangeGiveMinusOne) {
    {
        ZoneGuard zone("CST-8");
        EXPECT_EQ(startOfDay(0, 8), -1);
        EXPECT_EQ(startOfDay(3600, 0), -1);
        EXPECT_EQ(endOfDay(0, 8), 86399 - 8 * 3600);
    }
    {
        ZoneGuard zone("EST5");
        EXPECT_EQ(endOfDay(32535215999LL, 0), -1);
        EXPECT_EQ(startOfDay(32535215999LL, 0), 32535129600LL + 5 * 3600);
    }
}

// Times and zones from outside (device records) can be anything: the shift
// must neither overflow nor be taken for a real day. The zone becomes
// seconds by a 32-bit multiplication, which wraps.
TEST(DateTimeTest, ExtremeTimesAndZonesAreRefusedWithoutOverflow) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int kZoneMax = std::numeric_limits<int>::max();
    constexpr int kZoneMin = std::numeric_limits<int>::min();
    struct Case {
        int64_t t;
        int tz;
    } refused[] = {{kMax, 1}, {kMax, kZoneMax}, {kMin, -1}, {kMin, kZoneMin}, {kMax - 3599, 1}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << "t " << c.t << " tz " << c.tz);
        EXPECT_EQ(startOfDay(c.t, c.tz), -1);
        EXPECT_EQ(endOfDay(c.t, c.tz), -1);
        EXPECT_EQ(dateString(c.t, c.tz), "");
        EXPECT_FALSE(isSameDay(c.t, c.t, c.tz));
    }
    // 2^31 - 1 hours are -3600 seconds once multiplied in 32 bits, and
    // -2^31 hours are 0 seconds.
    EXPECT_EQ(dateString(86400 + 1800, kZoneMax), "19700101");
    EXPECT_EQ(dateString(1800, kZoneMax), "");
    EXPECT_EQ(dateString(86399, kZoneMin), "19700101");
}

TEST(DateTimeTest, LocalDateTimeIsConsistent) {
    kutil::DateTime a = kutil::getLocalDateTime();
    kutil::DateTime b = kutil::getLocalDateTime();
    EXPECT_EQ(a.nanosecond % 100, 0);
    EXPECT_LT(a.millisecond, 1000);
    EXPECT_LT(a.microsecond, 1000);
    EXPECT_GE(a.month, 1);
    EXPECT_LE(a.month, 12);
    if (a.second == b.second && a.minute == b.minute) {
        auto sub = [](const kutil::DateTime& d) {
            return d.millisecond * 1000000LL + d.microsecond * 1000LL + d.nanosecond;
        };
        EXPECT_LE(sub(a), sub(b));
    }
}

TEST(DateTimeTest, SteadyClockIsTheMonotonicClockInMilliseconds) {
    auto monotonicMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t before = monotonicMs();
    const int64_t a = kutil::steadyClockMs();
    const int64_t b = kutil::steadyClockMs();
    const int64_t after = monotonicMs();
    EXPECT_LE(before, a);
    EXPECT_LE(a, b) << "never goes back";
    EXPECT_LE(b, after);
}

TEST(DateTimeTest, GmtDateIsEnglishWhateverTheLocale) {
    const char* old = setlocale(LC_TIME, nullptr);
    std::string saved = old ? old : "C";
    setlocale(LC_TIME, "de_DE.UTF-8");  // may be missing; the result must not care
    std::string s = gmtDateString();
    setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(s.size(), 29u);
    EXPECT_TRUE(std::regex_match(
        s, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d{2} "
                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                      "\\d{2}:\\d{2}:\\d{2} GMT")))
        << s;
}

}  // namespace
