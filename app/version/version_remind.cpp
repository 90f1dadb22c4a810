/*
 * Decides whether a stored reminder choice lets a version answer through, comparing local calendar
 * days or version codes.
 */
#include "app/version/version_remind.h"

#include <ctime>

namespace kapp::version {

namespace {

bool localDay(int64_t secs, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(secs);
    return ::localtime_r(&t, out) != nullptr;
}

}  // namespace

bool remindDue(int mode, int storedCode, int64_t storedDateSecs, int newestCode, int64_t nowSecs) {
    switch (mode) {
    case RemindAlways:
        return true;
    case RemindIgnoreToday: {
        std::tm stored{}, now{};
        if (!localDay(storedDateSecs, &stored) || !localDay(nowSecs, &now)) return true;
        // tm_yday restarts at 0 on January 1, so the year decides first: stored December 31 (364)
        // against January 1 (0) is still due.
        if (stored.tm_year != now.tm_year) return stored.tm_year < now.tm_year;
        return stored.tm_yday < now.tm_yday;
    }
    case RemindIgnoreVersion:
        return storedCode < newestCode;
    default:
        return false;
    }
}

}  // namespace kapp::version
