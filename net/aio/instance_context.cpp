#include "net/aio/instance_context.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>

#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

InstanceContext::InstanceContext() : family(AF_INET) {}

InstanceContext::~InstanceContext() {
    utils::freeEventDeferred(&readRetryTimer);
    utils::freeEventDeferred(&keepAliveSendTimer);
    utils::freeEventDeferred(&keepAliveRecvTimer);
    utils::closeSocket(&fd);
}

Runner* InstanceContext::runner() const {
    return pool ? pool->getRunner(runnerName, runnerIndex) : nullptr;
}

void InstanceContext::removeEvents() {
    utils::deleteEventNoBlock(&readRetryTimer);
    utils::deleteEventNoBlock(&keepAliveSendTimer);
    utils::deleteEventNoBlock(&keepAliveRecvTimer);
}

void InstanceContext::stop(bool wait) {
    Runner* r = runner();
    if (!wait || !r || r->isCurrentThread()) {
        // On the runner thread no callback of ours runs right now.
        removeEvents();
        return;
    }
    // Taking the events off on the runner thread, between two callbacks,
    // means none of them runs afterwards; waiting there has a deadline, so a
    // caller holding a lock that a callback wants cannot hang for good.
    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto self = shared_from_this();
    const bool posted = r->post([self, done] {
        self->removeEvents();
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
        done->cond.notify_all();
    });
    if (!posted) {
        removeEvents();
        return;
    }
    Runner::WakeLater::wakeNow();
    std::unique_lock<std::mutex> lock(done->mutex);
    if (!done->cond.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return done->done; })) {
        kutil::Log::print(kutil::Log::Warning, "AIO", "context %p stop gave up waiting after %lld ms\n",
                          static_cast<void*>(this), static_cast<long long>(kStopWaitMs));
        lock.unlock();
        removeEvents();
    }
}

}  // namespace knet::aio
