#pragma once

#include <cstddef>

namespace platform::crash {

// What a crash file holds on Linux: a short text report of the fault and the
// stack, written from inside a fatal-signal handler. It carries the report
// version, the program's version, the architecture, the signal and its code,
// the fault address, the crashing thread's name and up to 64 frames, each as
// the module's base name, its GNU build-id and the offset into it, so that
// `addr2line` on the matching build names the functions. It never holds
// memory contents, registers other than the program counters, the command
// line, the environment or absolute paths.
//
// Threads: prepareCrashReport and prepareCrashLocalTime run before any thread
// can crash (start-up) and again whenever the caller wants a fresh module
// list or time offset; the remaining functions are async-signal-safe and run
// on the crashing thread.

// Longest report written; a longer one is cut at this size.
constexpr size_t kMaxCrashReportBytes = 64 * 1024;

// The local time of a crash, calendar fields as people read them.
struct CrashClock {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Loads the unwinder (backtrace allocates on first use) and records the
// loaded modules with their address ranges and build-ids. Also prepares the
// local time offset. Modules loaded later are named "?" in a report until
// this runs again.
void prepareCrashReport();
// Takes the current distance of local time from UTC, which the handler adds
// to the clock (it cannot read the zone database itself).
void prepareCrashLocalTime();
// Gives the calling thread an alternate signal stack, so that a stack
// overflow on it still reaches the handler. Threads that are not given one
// die of an overflow without a report. True when the stack is in place.
bool prepareCrashStackForThisThread();

// The local time now, from the prepared offset. Async-signal-safe.
CrashClock crashLocalTime();
// Creates `path` for writing with mode 0600; an existing file is never
// opened. Returns the descriptor, or -errno (-EEXIST for a taken name).
// Async-signal-safe.
int createCrashFile(const char* path);
// Writes the report of the fault described by the signal handler's
// arguments (`signalInfo` and `context` may be null when there is no fault,
// for a report asked for by hand). True when the whole report was written.
// Async-signal-safe.
bool writeCrashReport(int fd, const char* version, int signalNumber, const void* signalInfo, const void* context);
// Closes what createCrashFile returned. Async-signal-safe.
void closeCrashFile(int fd);

}  // namespace platform::crash
