#pragma once

#include <cstdint>
#include <string>

namespace kutil {

// The local calendar time down to the nanosecond, from one clock reading.
struct DateTime {
    uint16_t year = 0;
    uint8_t month = 0;    // 1..12
    uint8_t day = 0;      // 1..31
    uint8_t hour = 0;     // 0..23
    uint8_t minute = 0;   // 0..59
    uint8_t second = 0;   // 0..60
    uint16_t millisecond = 0;
    uint16_t microsecond = 0;  // within the millisecond
    uint16_t nanosecond = 0;   // within the microsecond, a multiple of 100
};

DateTime getLocalDateTime();

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC), for intervals and
// deadlines; unaffected by changes of the wall clock.
int64_t steadyClockMs();

namespace time {

// Times are seconds since 1970-01-01 UTC; tzHours is the zone of the device
// whose calendar day is meant. A time that cannot be converted (negative
// after the shift, or past the year 3000) gives -1, "" or false.

// Computer-local instant of 00:00:00 on the device's calendar day of t.
int64_t startOfDay(int64_t t, int tzHours);
// Computer-local instant of 23:59:59 on that day.
int64_t endOfDay(int64_t t, int tzHours);
bool isSameDay(int64_t t1, int64_t t2, int tzHours);
// "YYYYMMDD" of the device's calendar day of t.
std::string dateString(int64_t t, int tzHours);
// Current UTC time as in Internet message headers (RFC 1123), always in
// English whatever the user's locale: "Tue, 15 Dec 2026 08:14:59 GMT".
std::string gmtDateString();

}  // namespace time
}  // namespace kutil
