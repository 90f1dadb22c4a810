#pragma once

#include <set>
#include <string>

namespace halvo::test {

// Threads of this process whose name (as /proc shows it) is `name`; -1 when
// /proc cannot be read. A joined thread may stay listed for a moment, so a
// test that expects none waits for the count to drop.
int threadsNamed(const std::string& name);

// The thread ids (as /proc lists them) of those threads; `readable`, when
// given, tells whether /proc could be read. A thread inherits the name of
// the thread that started it, so a test that counts one thread of a name
// compares the ids before and after.
std::set<std::string> threadIdsNamed(const std::string& name, bool* readable = nullptr);

}  // namespace halvo::test
