/*
 * Places endpoints on runners kept in named groups, and starts, retires and ends the runners'
 * threads. A placement scans its group in index order and takes the first runner with room. The
 * same scan retires idle runners in two steps, one placement marking a runner and a later one
 * ending its thread. Callers keep the returned index and pass it back to look up or release the
 * runner; entries leave a group only when the pool is destroyed, so an index keeps naming the same
 * runner. Every public operation works under the one pool mutex, but the final waits for threads
 * run without it.
 */
#include "net/aio/runner_pool.h"

#include <chrono>
#include <csignal>
#include <regex>
#include <vector>
#include <sys/types.h>

#include <event2/event.h>
#include <event2/thread.h>
#include <openssl/ssl.h>

#include "net/aio/aio_error.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";

// The socket layer's start-up: the event library's threads, the TLS
// library, and writes to a connection the peer has closed failing with EPIPE
// instead of ending the process by signal.
void startSocketLayer() {
    static std::once_flag once;
    // A second pool built at the same time blocks here until the first has finished, so no
    // constructor returns with the set-up half done.
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        // Must run before any event base is made: libevent gives locks only to bases created after
        // threading is on.
        evthread_use_pthreads();
        // TLS runs on the runner threads. Brought up before the pool, the
        // TLS library is torn down after it, so the runner threads' own
        // TLS state is freed when they end at exit.
        OPENSSL_init_ssl(0, nullptr);
    });
}

// A dotted IPv4 address whose first octet is 1..255.
bool isUsableDnsServer(const std::string& text) {
    static const std::regex pattern(
        "(([1-9])|([1-9][0-9])|(1[0-9]{2})|(2[0-4][0-9])|(25[0-5]))"
        "\\.(([0-9]{1,2})|(1[0-9]{2})|(2[0-4][0-9])|(25[0-5]))"
        "\\.(([0-9]{1,2})|(1[0-9]{2})|(2[0-4][0-9])|(25[0-5]))"
        "\\.(([0-9]{1,2})|(1[0-9]{2})|(2[0-4][0-9])|(25[0-5]))",
        std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

// Ends the threads of runners that were all asked to stop: each is waited
// for until its own deadline counted from now, so the whole wait is that of
// the slowest runner, not the sum.
void endThreads(const std::vector<Runner*>& runners) {
    // One start time serves all: with stop deadlines of 3000 and 5000 ms, the second runner's
    // limit is 5000 ms from here, not 8000.
    const auto start = std::chrono::steady_clock::now();
    for (Runner* runner : runners) {
        runner->endThread(start + std::chrono::milliseconds(runner->stopDeadlineMs()));
    }
}

}  // namespace

RunnerPool::RunnerPool(MonotonicClock clock) : RunnerPool(std::move(clock), false) {}

// An empty clock is replaced here, so placement and release can call clock_ without testing it
// first.
RunnerPool::RunnerPool(MonotonicClock clock, bool ownsLibrary)
    : clock_(clock ? std::move(clock) : MonotonicClock(&monotonicMs)),
      ownsLibrary_(ownsLibrary),
      dnsServer1_(kDefaultDnsServer1),
      dnsServer2_(kDefaultDnsServer2) {
    groups_.max_load_factor(1.0f);
    groups_.rehash(8);
    startSocketLayer();
}

RunnerPool::~RunnerPool() {
    decltype(groups_) groups;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set together with the swap, so a placement that was waiting for the mutex is refused
        // instead of starting a runner in the emptied map.
        threadsEnded_ = true;
        groups.swap(groups_);
    }
    // Out of the map, the runners are reached by no one else; their threads
    // are ended outside the pool's lock, which a last callback may still
    // want.
    std::vector<Runner*> runners;
    for (auto& group : groups) {
        for (auto& runner : group.second) {
            runner->stop();
            runners.push_back(runner.get());
        }
    }
    endThreads(runners);
    for (auto& group : groups) {
        for (auto& runner : group.second) {
            runner->stopThread();
            runner.reset();
        }
    }
    groups.clear();
    // Comes last because libevent's global state may only be released once no event base or event
    // is in use; the runners were destroyed above.
    if (ownsLibrary_) libevent_global_shutdown();
}

void RunnerPool::stopThreads() {
    std::vector<Runner*> runners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock that collects the runners, so no placement can start one that
        // the list below misses.
        threadsEnded_ = true;
        for (auto& group : groups_) {
            for (auto& runner : group.second) {
                if (runner->state_ == Runner::kStopped) continue;
                runner->stop();
                runners.push_back(runner.get());
            }
        }
    }
    // Runners are only destroyed with the pool, so the pointers hold.
    endThreads(runners);
}

RunnerPool& RunnerPool::instance() {
    static RunnerPool pool(MonotonicClock{}, true);
    return pool;
}

// The lock is held from the scan to the count, so two callers cannot both take a runner's last
// place.
int64_t RunnerPool::assignRunner(const RunnerOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threadsEnded_) return error::kNotSupported;
    // A group comes into being with the first placement that names it.
    auto& runners = groups_[options.name];
    const int64_t now = clock_();
    int64_t candidate = -1;
    for (size_t i = 0; i < runners.size(); ++i) {
        Runner* runner = runners[i].get();
        // Marked by an earlier placement. Its thread is ended now, before the scan decides whether
        // this runner can be chosen.
        if (runner->state_ == Runner::kToStop) {
            runner->stop();
            runner->stopThread();
            kutil::Log::print(kutil::Log::Debug, kTag, "Runner %p [%s]Stop thread in LumAIOthread!\n",
                              static_cast<void*>(runner), runner->name_.c_str());
        }
        // Only runners behind the chosen one are considered for retirement, so the runner about to
        // be used is not marked in the same pass. Idle since 1000, a runner is left alone at 13000
        // (exactly 12000 ms) and marked at 13001.
        if (candidate >= 0) {
            if (runner->state_ == Runner::kRunning && runner->idleSince_ > 0 &&
                now - runner->idleSince_ > kIdleStopMs) {
                runner->state_ = Runner::kToStop;
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "Runner %p [%s]Stop event_base loop in LumAIOthread !\n",
                                  static_cast<void*>(runner), runner->name_.c_str());
            }
        } else if (runner->state_ != Runner::kToStop &&
                   runner->instanceCount_ < options.maxInstances) {
            // First fit: with a limit of 64, endpoints 1 to 64 go to index 0 and the 65th finds it
            // full and goes to index 1. Once index 0 loses one, the next placement returns there.
            candidate = static_cast<int64_t>(i);
        }
    }
    if (candidate < 0) {
        auto runner = std::make_unique<Runner>();
        kutil::Log::print(kutil::Log::Debug, kTag, "Runner %p [%s] create, Instance num: %zd\n",
                          static_cast<void*>(runner.get()), runner->name_.c_str(),
                          static_cast<ssize_t>(0));
        runners.push_back(std::move(runner));
        candidate = static_cast<int64_t>(runners.size() - 1);
    }
    Runner* chosen = runners[static_cast<size_t>(candidate)].get();
    if (chosen->state_ == Runner::kStopped) {
        const std::string threadName = "AIO-" + options.name + "-" + std::to_string(candidate);
        // A true result means failure. The runner stays in the group uncounted, so the indexes of
        // the others do not shift.
        if (chosen->start(threadName)) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%s]start runner %p failed, Instance num: %zd\n",
                              threadName.c_str(), static_cast<void*>(chosen),
                              static_cast<ssize_t>(chosen->instanceCount_));
            // A runner that does not run must carry no endpoint.
            return error::kNotSupported;
        }
    }
    chosen->instanceCount_ += 1;
    // Zero stands for "not idle"; the retirement test above skips such runners.
    chosen->idleSince_ = 0;
    chosen->state_ = Runner::kRunning;
    return candidate;
}

// A negative index, such as the error from a failed assignRunner, gives null.
Runner* RunnerPool::getRunner(const std::string& group, int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) {
        return nullptr;
    }
    return it->second[static_cast<size_t>(index)].get();
}

void RunnerPool::releaseRunner(const std::string& group, int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return;
    it->second[static_cast<size_t>(index)]->releaseInstance(clock_());
}

void RunnerPool::setDnsServers(const std::string& ip1, const std::string& ip2) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared with what is stored, not with what was last asked for, so a pair that was corrected
    // below is checked again when repeated.
    if (ip1 == dnsServer1_ && ip2 == dnsServer2_) return;
    dnsServer1_ = ip1;
    dnsServer2_ = ip2;
    const bool valid1 = isUsableDnsServer(dnsServer1_);
    const bool valid2 = isUsableDnsServer(dnsServer2_);
    if (valid1 && valid2) return;
    if (valid1) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "DNS IP2 not support, IP2 => new IP2: %s - kDefaultDNSServer1\n", ip2.c_str());
        dnsServer2_ = kDefaultDnsServer1;
    } else if (valid2) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "DNS IP1 not support, but IP2 is support, swap it. IP1 <=> new IP2: %s <=> "
                          "kDefaultDNSServer1\n",
                          ip1.c_str());
        dnsServer1_ = dnsServer2_;
        dnsServer2_ = kDefaultDnsServer1;
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "DNS IP1、IP2 not support, IP1-IP2 => new IP1-IP2: %s-%s => "
                          "kDefaultDNSServer1-kDefaultDNSServer2\n",
                          ip1.c_str(), ip2.c_str());
        dnsServer1_ = kDefaultDnsServer1;
        dnsServer2_ = kDefaultDnsServer2;
    }
}

// Both are copied under one lock, so a caller never gets one old and one new address.
std::pair<std::string, std::string> RunnerPool::dnsServers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {dnsServer1_, dnsServer2_};
}

// Reaches only the runners present now; one created later in the group is not paused by this call.
void RunnerPool::pauseGroup(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    for (auto& runner : it->second) runner->pause();
}

void RunnerPool::resumeGroup(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    for (auto& runner : it->second) runner->resume();
}

// Returns a copy taken under the lock, which does not follow later changes.
std::optional<RunnerPool::RunnerStatus> RunnerPool::status(const std::string& group, int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) {
        return std::nullopt;
    }
    const Runner& r = *it->second[static_cast<size_t>(index)];
    return RunnerStatus{r.name_, r.instanceCount_, r.state_, r.idleSince_};
}

size_t RunnerPool::runnerCount(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(group);
    return it == groups_.end() ? 0 : it->second.size();
}

}  // namespace knet::aio
