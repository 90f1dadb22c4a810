#include "util/time/date_time.h"

#include <cstdio>
#include <ctime>

namespace kutil {

int64_t steadyClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DateTime getLocalDateTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The clock is read in 100-nanosecond steps, as the timestamps promise.
    const int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    const int64_t seconds = ticks / 10000000;
    const time_t tt = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&tt, &local);

    DateTime dt;
    dt.year = static_cast<uint16_t>(local.tm_year + 1900);
    dt.month = static_cast<uint8_t>(local.tm_mon + 1);
    dt.day = static_cast<uint8_t>(local.tm_mday);
    dt.hour = static_cast<uint8_t>(local.tm_hour);
    dt.minute = static_cast<uint8_t>(local.tm_min);
    dt.second = static_cast<uint8_t>(local.tm_sec);
    const int64_t n = (ticks - seconds * 10000000) * 100;
    dt.millisecond = static_cast<uint16_t>(n / 1000000);
    dt.microsecond = static_cast<uint16_t>((n / 1000) % 1000);
    dt.nanosecond = static_cast<uint16_t>(n % 1000);
    return dt;
}

namespace time {
namespace {

// Last second the conversions accept: 3000-12-31 23:59:59 UTC.
constexpr int64_t kLastConvertible = 32535215999LL;

bool shiftedCalendar(int64_t t, int tzHours, tm* out) {
    // The zone becomes seconds by a 32-bit multiplication that wraps (done
    // unsigned, so that it is defined); times and zones can come from outside,
    // so the shift must not overflow either.
    const auto shift = static_cast<int32_t>(static_cast<uint32_t>(tzHours) * 3600u);
    int64_t s = 0;
    if (__builtin_add_overflow(t, static_cast<int64_t>(shift), &s)) return false;
    if (s < 0 || s > kLastConvertible) return false;
    const time_t tt = static_cast<time_t>(s);
    return gmtime_r(&tt, out) != nullptr;
}

int64_t localInstant(int64_t t, int tzHours, int hour, int minute, int second) {
    tm fields{};
    if (!shiftedCalendar(t, tzHours, &fields)) return -1;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = 0;
    // The local midnight of the first or last convertible day can fall
    // outside the range on the computer's own zone: that is no day either.
    const int64_t local = static_cast<int64_t>(mktime(&fields));
    return local < 0 || local > kLastConvertible ? -1 : local;
}

}  // namespace

int64_t startOfDay(int64_t t, int tzHours) { return localInstant(t, tzHours, 0, 0, 0); }

int64_t endOfDay(int64_t t, int tzHours) { return localInstant(t, tzHours, 23, 59, 59); }

bool isSameDay(int64_t t1, int64_t t2, int tzHours) {
    tm a{}, b{};
    if (!shiftedCalendar(t1, tzHours, &a) || !shiftedCalendar(t2, tzHours, &b)) return false;
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string dateString(int64_t t, int tzHours) {
    tm fields{};
    if (!shiftedCalendar(t, tzHours, &fields)) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday);
    return buf;
}

std::string gmtDateString() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                  utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return buf;
}

}  // namespace time
}  // namespace kutil
