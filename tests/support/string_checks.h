#pragma once

// Some system libraries hand counted buffers without a terminator to the C
// string functions (libxkbcommon's keymap names, miniupnpc's HTTP reader).
// The sanitizer build's strict string checks report those as overruns
// inside the library, and the checks are read only at start: a process
// that uses such a library starts again without them.

#include <string>
#include <vector>

namespace halvo::test {

// Restarts the process with `args` and strict_string_checks=0 when
// ASAN_OPTIONS asks for strict checks; returns when it does not.
void restartWithoutStrictStringChecks(const std::vector<std::string>& args);

// The same, with this process's own command line, when one of its
// arguments contains `marker` (a test filter naming the tests that need it).
bool restartWithoutStrictStringChecks(const std::string& marker);

}  // namespace halvo::test
