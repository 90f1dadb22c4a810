#include "tests/support/stun_server.h"

#include <chrono>
#include <mutex>

#include "tests/support/free_port.h"

namespace halvo::test {

bool StunServer::start(const std::string& primary, const std::string& secondary,
                       const std::vector<std::string>& prefix) {
    if (!haveProgram("stund")) return false;
    primary_ = primary;
    secondary_ = secondary;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Another namespace has its ports to itself: the standard ones,
        // which the stun tool also uses.
        port_ = prefix.empty() ? freePort(true) : 3478;
        otherPort_ = prefix.empty() ? freePort(true) : 3479;
        if (port_ == otherPort_) continue;
        std::vector<std::string> argv = prefix;
        for (const char* a : {"stund", "-h"}) argv.push_back(a);
        argv.push_back(primary);
        argv.push_back("-a");
        argv.push_back(secondary);
        argv.push_back("-p");
        argv.push_back(std::to_string(port_));
        argv.push_back("-o");
        argv.push_back(std::to_string(otherPort_));
        if (!process_.start(argv)) return false;
        // Bound ports seen from this namespace only; inside another one the
        // caller waits for an answer instead.
        if (!prefix.empty()) return true;
        // stund itself must hold both: another test's peer may have bound
        // one of them since freePort gave it.
        const auto alive = [this] { return process_.running(); };
        if (waitForOwnUdpPort(process_.pid(), port_, alive) && waitForOwnUdpPort(process_.pid(), otherPort_, alive)) {
            return true;
        }
        process_.stop();
    }
    return false;
}

bool driveSteps(const std::function<bool()>& step, const std::function<long long()>& delayMs,
                kutil::threads::Semaphore& wake, int deadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        // Counted before the step: a signal during it means another step now.
        const uint64_t seen = wake.signalCount();
        if (step()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        long long wait = delayMs();
        if (wait > 2000) wait = 2000;
        if (wait > 0) wake.waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
    }
}

}  // namespace halvo::test
