#pragma once

// What the libFuzzer harnesses share: a check that names the broken line
// before it aborts (the abort is what libFuzzer reports), and a log kept
// quiet so that the fuzzer's own output stays readable.

#include <cstdio>
#include <cstdlib>

#include "util/log/log.h"

namespace halvo::fuzz {

[[noreturn]] inline void checkFailed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

// Sets the log level once per process: by default above every level, so
// nothing is logged.
inline void quietLog(int level = kutil::Log::Error + 1) {
    static const bool quiet = (kutil::Log::setLevel(level), true);
    (void)quiet;
}

}  // namespace halvo::fuzz

// Aborts, after printing file:line and the condition, when the condition
// does not hold.
#define FUZZ_CHECK(...) \
    ((__VA_ARGS__) ? static_cast<void>(0) : ::halvo::fuzz::checkFailed(__FILE__, __LINE__, #__VA_ARGS__))
