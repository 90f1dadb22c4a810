#pragma once

#include <cstdint>

namespace kapp::version {

// Reminder modes of the stored reminder record.
enum RemindMode : int {
    RemindAlways = 0,       // at every answer
    RemindIgnoreToday = 1,  // not again on the same local calendar day
    RemindIgnoreVersion = 2,  // not until a higher code is offered
};

// Whether an answer naming `newestCode` at `nowSecs` opens the version
// dialog, given the stored mode and the code and moment (seconds since
// 1970) of the last showing. Days are the local calendar's.
bool remindDue(int mode, int storedCode, int64_t storedDateSecs, int newestCode, int64_t nowSecs);

}  // namespace kapp::version
