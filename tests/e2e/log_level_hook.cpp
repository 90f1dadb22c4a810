// The test tree's copy of the program logs at the level a test asks for
// (HALVO_TEST_LOG_LEVEL, 0 verbose .. 4 errors), so a test can look at what
// the most verbose log would hold. The program a user runs keeps its own
// level. The linker routes the program's calls of kutil::Log::setLevel here
// (--wrap, tests/e2e/CMakeLists.txt).

#include <cstdlib>

#include "util/log/log.h"

extern "C" kutil::Log& __real__ZN5kutil3Log8setLevelEi(int minimum);

extern "C" kutil::Log& __wrap__ZN5kutil3Log8setLevelEi(int minimum) {
    const char* asked = std::getenv("HALVO_TEST_LOG_LEVEL");
    if (asked && asked[0] >= '0' && asked[0] <= '4' && asked[1] == '\0') minimum = asked[0] - '0';
    return __real__ZN5kutil3Log8setLevelEi(minimum);
}
