#pragma once

#include <cstddef>
#include <string>

// Names and writes the crash file of a process that dies of a fatal signal,
// so that the next start can report it. The shell's fatal-signal handler
// calls handleException first, then reads lastDumpPath for the file it got.
//
// The file is named after the path pattern: its stem, "_", the build's
// processor name, "_", the version tag and "_" when there is one, the local
// time as "YYYY-MM-DD HH-MM-SS", and the pattern's extension. A name that is
// taken gets "_1", "_2", ... before the extension: a second crash in the
// same second never replaces the first file.
//
// Threads: setDumpPath and setVersionTag run during start-up (or in tests
// before any crash); handleException and writeDump run on the crashing
// thread inside the signal handler and make async-signal-safe calls only;
// lastDumpPath may run on any thread once no crash is in progress.
class CrashDumpWriter {
public:
    // The handler's arguments (signal, siginfo, context); returns 1 so the
    // handler goes on to end the process.
    static int handleException(int signalNumber, void* signalInfo, void* context);
    // Names, creates and writes the file. `signalInfo` and `context` may be
    // null for a report asked for outside a signal. Returns 0, or -errno of
    // the failed create or write (the file is then not remembered).
    static int writeDump(int signalNumber, void* signalInfo, void* context);
    // The full name of the last file written; empty before any, and after a
    // create that failed.
    static std::string lastDumpPath();
    // The same into a caller's buffer, for the signal handler: the length
    // copied (0 for none, or when it does not fit). Async-signal-safe.
    static size_t copyLastDumpPath(char* buffer, size_t capacity);

    // The path pattern; until set, the crash folder of the user's data
    // folder followed by "/crash.dmp".
    static void setDumpPath(const std::string& pattern);
    static std::string dumpPath();
    // The client version in file names and in the report; empty until set.
    static void setVersionTag(const std::string& version);
};
