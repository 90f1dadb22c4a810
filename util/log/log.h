#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace kutil {

// The process-wide logger. Each accepted line is written synchronously on
// the calling thread to the selected outputs: the console (standard output,
// with ANSI colours), the log file and the debugger channel.
//
// Threads: print and every setter may be called from any thread. A line is
// written whole (one write under the output's mutex), so lines of two
// threads never interleave.
class Log {
public:
    enum Output : unsigned {
        OutputConsole = 0x01,
        OutputFile = 0x04,
        OutputDebugger = 0x10,
    };
    enum Level : int { Verbose = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

    virtual ~Log();

    // The logger of the process; it lives until the process ends.
    static Log& instance();

    // Writes one line when level >= the minimum level; never fails.
    static void print(int level, const std::string& tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void printv(int level, const std::string& tag, const char* format, va_list args);

    static Log& setTimestamp(bool on);
    static Log& setLevel(int minimum);
    // Selects file output and opens `path` (created or truncated). When the
    // open fails, file lines are skipped until a later call succeeds.
    static void setFile(const std::string& path);
    static Log& setOutputs(unsigned flags);
    static Log& enableDebuggerOutput();

    static int level();
    static unsigned outputs();

private:
    Log() = default;

    void printToConsole(int level, const std::string& tag, const char* format, va_list args);
    void printToFile(int level, const std::string& tag, const char* format, va_list args);
    void printToDebugger(int level, const std::string& tag, const char* format, va_list args);

    std::atomic<unsigned> outputs_{OutputConsole};
    std::atomic<unsigned> timestamp_{1};
    std::atomic<int> minLevel_{1};

    // Guards the console writes, so that whole lines go out one at a time.
    std::mutex consoleMutex_;
    // Guards file_ and the writes to it.
    std::mutex fileMutex_;
    FILE* file_ = nullptr;
};

}  // namespace kutil
