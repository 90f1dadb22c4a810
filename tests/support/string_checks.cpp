/*
 * Replaces the running process with itself under a changed ASAN_OPTIONS, because the sanitizer
 * reads its options at start. The marker overload rebuilds the argument list from /proc and hands
 * it to the other one. The new process no longer finds the strict setting, so it does not restart
 * again.
 */
#include "tests/support/string_checks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace halvo::test {

void restartWithoutStrictStringChecks(const std::vector<std::string>& args) {
    const char* options = getenv("ASAN_OPTIONS");
    if (!options || args.empty()) return;
    std::string relaxed = options;
    const std::string strict = "strict_string_checks=1";
    const size_t at = relaxed.find(strict);
    if (at == std::string::npos) return;
    relaxed.replace(at, strict.size(), "strict_string_checks=0");
    setenv("ASAN_OPTIONS", relaxed.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv passes on the current environment, including the setenv above, and returns only on
    // failure.
    execv("/proc/self/exe", argv.data());
    perror("restart without strict string checks");
}

bool restartWithoutStrictStringChecks(const std::string& marker) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    // Arguments end in NUL bytes: "t\0--x\0" gives "t" and "--x".
    for (size_t start = 0; start < line.size();) {
        const size_t end = line.find('\0', start);
        args.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Starts at 1 so that the program's own path cannot match.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].find(marker) != std::string::npos) {
            restartWithoutStrictStringChecks(args);
            break;
        }
    }
    return true;
}

}  // namespace halvo::test
