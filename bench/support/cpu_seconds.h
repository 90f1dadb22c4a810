#pragma once

// CPU time spent, for benchmarks that compare work rather than wall time:
// every thread of this process (RUSAGE_SELF), the waited-for children
// (RUSAGE_CHILDREN), or the calling thread alone.

#include <sys/resource.h>
#include <time.h>

namespace halvo::bench {

inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace halvo::bench
