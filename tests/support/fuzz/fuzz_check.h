#pragma once

// What the libFuzzer harnesses share: a check that names the broken line
// before it aborts (the abort is what libFuzzer reports), and a log kept
// quiet so that the fuzzer's own output stays readable.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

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

// A path of this fuzzing process for a file the harness writes its input
// to: under TMPDIR (the run scripts set it to a folder they remove), else
// /tmp; `name` tells the harness's files apart.
inline std::string processTempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "_" + std::to_string(::getpid());
}

// Writes the bytes whole to `path`, replacing what it held.
inline void writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) checkFailed(__FILE__, __LINE__, "open");
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) checkFailed(__FILE__, __LINE__, "write");
        at += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Runs the check the input's first byte picks (modulo their number) on an
// exact-size copy of the rest, so that any read past it is caught. Inputs
// of more than 64 KiB are passed over.
inline int runPickedCheck(const uint8_t* data, size_t size,
                          std::initializer_list<void (*)(const std::string&)> checks) {
    quietLog();
    if (size < 1 || size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    checks.begin()[data[0] % checks.size()](text);
    return 0;
}

}  // namespace halvo::fuzz

// Aborts, after printing file:line and the condition, when the condition
// does not hold.
#define FUZZ_CHECK(...) \
    ((__VA_ARGS__) ? static_cast<void>(0) : ::halvo::fuzz::checkFailed(__FILE__, __LINE__, #__VA_ARGS__))
