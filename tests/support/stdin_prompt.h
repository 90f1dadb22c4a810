#pragma once

#include <functional>
#include <string>

namespace halvo::test {

// Runs `call` in this process with no controlling terminal and `line`
// waiting on standard input; meant for the child of a death test. A library
// that prompts for a passphrase then reads standard input instead of
// waiting on the terminal, so what is left shows whether it asked. Answers
// how many bytes of `line` are still unread afterwards, or -1 when standard
// input could not be set up.
int stdinLeftUnreadAfter(const std::string& line, const std::function<void()>& call);

}  // namespace halvo::test
