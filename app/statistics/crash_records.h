#pragma once

#include <cstdint>
#include <string>

namespace knet::statistics {
class DataStatisticsInterface;
}

namespace halvo::statistics {

// The "HalvoClient.Crash" records of the crash reports that earlier runs
// left behind. The fatal-signal handler cannot track an event itself (the
// fault may lie inside the allocator, the cache's lock or SQLite), so the
// next start records each report it has not recorded before, before the
// crash upload sends and deletes them.
//
// A report is known by its modification time and its file name; the stored
// mark is the newest pair recorded so far, as text "<ns since 1970> <name>".
// Only the file name is recorded as the path: the folder names the user.
//
// Threads: any one thread; the interface is thread-safe.

// The name, parameters and architecture the record carries.
constexpr const char* kCrashEventName = "HalvoClient.Crash";
constexpr const char* kCrashKind = "WinCrash";
#if defined(__x86_64__) || defined(__aarch64__)
constexpr const char* kBuildArchitecture = "x64";
#else
constexpr const char* kBuildArchitecture = "x86";
#endif

struct CrashRecordResult {
    int recorded = 0;          // records tracked by this call
    std::string lastRecorded;  // the mark to store (unchanged when none)
};

// Tracks one exception record per regular file of `crashFolder` newer than
// `lastRecorded` (an empty or unreadable mark counts every file), oldest
// first, then writes the cache's memory queue to its database. A folder
// that cannot be read records nothing.
CrashRecordResult recordNewCrashReports(knet::statistics::DataStatisticsInterface& statistics,
                                        const std::string& crashFolder, const std::string& lastRecorded);

}  // namespace halvo::statistics
