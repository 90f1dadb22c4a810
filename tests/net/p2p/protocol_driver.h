#pragma once

// Steps a real protocol the way its service does: call the step, and
// between calls wait on the protocol's semaphore for at most its next
// time-out, until the step reports something other than 600203 or the
// deadline passes.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_protocol.h"
#include "util/threads/semaphore.h"

namespace halvo::test::p2p {

struct ProtocolDriver {
    std::shared_ptr<kutil::threads::Semaphore> semaphore{kutil::threads::Semaphore::create()};

    explicit ProtocolDriver(knet::p2p::P2PProtocol& protocol) : proto(protocol) {
        proto.setSemaphore(semaphore);
    }

    // The step's last status: 0 for success, a negative code, or 600203
    // when the deadline passed first.
    int32_t run(const std::function<kutil::ErrorHolder()>& step, int64_t deadlineMs = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        for (;;) {
            const int32_t status = kutil::errorCode(step());
            ++steps;
            if (status != knet::p2p::error::kInProgress) return status;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return status;
            const int64_t next = std::min<int64_t>(
                proto.nextTimeout(),
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            std::unique_lock<std::mutex> lock(semaphore->mutex);
            semaphore->cond.wait_for(lock, std::chrono::milliseconds(next),
                                     [this] { return proto.queuedMessages() > 0; });
        }
    }
    int32_t connect(int64_t deadlineMs = 30000) {
        return run([this] { return proto.connectStep(); }, deadlineMs);
    }

    knet::p2p::P2PProtocol& proto;
    int steps = 0;
};

}  // namespace halvo::test::p2p
