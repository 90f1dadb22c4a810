#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "util/threads/semaphore.h"

namespace halvo::test {

// stund (RFC 3489) answering on two addresses and two free ports, for the
// STUN clients' tests. `prefix` runs it through another program first
// (e.g. {"ip", "netns", "exec", "inet"}); it then listens on 3478 and 3479
// and the caller waits for it inside that namespace.
class StunServer {
public:
    // False when stund is missing or did not come up.
    bool start(const std::string& primary, const std::string& secondary,
               const std::vector<std::string>& prefix = {});
    void stop() { process_.stop(); }

    const std::string& primary() const { return primary_; }
    const std::string& secondary() const { return secondary_; }
    int port() const { return port_; }
    int otherPort() const { return otherPort_; }

private:
    ChildProcess process_;
    std::string primary_;
    std::string secondary_;
    int port_ = 0;
    int otherPort_ = 0;
};

// Calls `step` until it returns true, waiting between steps on `wake` for
// at most the delay `delayMs` asks for, as the clients' owners do; a signal
// that came during a step starts the next one at once. False when
// `deadlineMs` passed first.
bool driveSteps(const std::function<bool()>& step, const std::function<long long()>& delayMs,
                kutil::threads::Semaphore& wake, int deadlineMs);

}  // namespace halvo::test
