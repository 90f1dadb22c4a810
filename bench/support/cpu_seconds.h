#pragma once

// CPU time spent, for benchmarks that compare work rather than wall time:
// every thread of this process (RUSAGE_SELF), the waited-for children
// (RUSAGE_CHILDREN), the calling thread alone, or another process or thread
// read from its /proc stat file (an X server the benchmark started).

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace halvo::bench {

// User plus system time of a usage record (getrusage's, or wait4's for one child).
inline double usageSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usageSeconds(usage);
}

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User plus system time of the stat file's task (fields 14 and 15, counted
// after the parenthesised name, which may itself hold spaces); 0 when the
// file cannot be read.
inline double statCpuSeconds(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

inline double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace halvo::bench
