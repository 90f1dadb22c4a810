#pragma once

#include <string>

namespace halvo::test {

// Threads of this process whose name (as /proc shows it) is `name`; -1 when
// /proc cannot be read. A joined thread may stay listed for a moment, so a
// test that expects none waits for the count to drop.
int threadsNamed(const std::string& name);

}  // namespace halvo::test
