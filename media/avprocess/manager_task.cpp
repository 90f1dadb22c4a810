/*
 * Runs a processor chain on a thread pool, one pass per run, while other threads hand it changes
 * through pending fields. A change is written under `mutex` with `pending` set, then schedule puts
 * the task on the pool; run moves it into the chain before the pass and reports flushes, progress
 * and stops through the callbacks. The pass itself holds no lock, which is why processorsSnapshot
 * returns a copy kept in `snapshot` instead of reading the chain. `scheduled` and `wanted_`
 * together keep the task from being queued twice and from losing a request that arrives during a
 * run.
 */
#include "media/avprocess/manager.h"

#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "Manager";
}  // namespace

Manager::Task::Task(const TaskCallbacks& taskCallbacks, kutil::threads::ThreadPool* pool)
    : callbacks(taskCallbacks), pool_(pool) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] task setup with context:%p", static_cast<void*>(this),
                      static_cast<void*>(&chain));
}

Manager::Task::~Task() = default;

void Manager::Task::schedule() {
    // Set before the exchange below, so a caller that finds the task still on the pool has already
    // left its mark for onFinished. Set afterwards, it could be missed by a run ending in between.
    wanted_ = true;
    if (scheduled.exchange(true)) return;
    const int rc = pool_ ? pool_->addTask(shared_from_this()) : kutil::threads::ThreadPool::kStopped;
    if (rc != kutil::threads::ThreadPool::kQueued) {
        // Not on the pool: the next wake, request or frame retries.
        scheduled = false;
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] task not queued:%d", static_cast<void*>(this), rc);
    }
}

void Manager::Task::onFinished() {
    // Must be cleared before the check below, or schedule would return early and queue nothing.
    scheduled = false;
    // A schedule that came while this run was ending found the task still
    // queued; it gets its run now.
    if (wanted_.load() && !cancelled.load() && !chain.stopRequested.load()) schedule();
}

std::vector<std::shared_ptr<Processor>> Manager::Task::processorsSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return snapshot;
}

void Manager::Task::applyPending() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pending) return;
    if (pendingConnect) {
        chain.inputs = std::move(pendingInputs);
        chain.output = std::move(pendingOutput);
        if (!chain.processors.empty()) {
            chain.processors.front()->setInputs(chain.inputs);
            chain.processors.back()->setOutput(chain.output);
        }
        pendingConnect = false;
    }
    const bool changed = !pendingAdd.empty() || !pendingRemove.empty();
    for (auto& p : pendingAdd) chain.add(std::move(p));
    for (int32_t type : pendingRemove) chain.remove(type);
    for (const auto& queue : pendingFinishedInputs) {
        if (chain.processors.empty()) break;
        chain.processors.front()->onInputFinished(queue);
    }
    pendingAdd.clear();
    pendingRemove.clear();
    pendingFinishedInputs.clear();
    if (changed) {
        chain.linkPeers();
        // Readers see a change as soon as the task has taken it, not only
        // once the pass that runs it has ended: that pass's frames may be
        // out before then.
        snapshot.assign(chain.processors.begin(), chain.processors.end());
    }
    // The flag tells a request to set an empty callback from no request at all.
    if (pendingFrameCallbackSet) {
        chain.frameCallback = std::move(pendingFrameCallback);
        pendingFrameCallback = nullptr;
        pendingFrameCallbackSet = false;
    }
    chain.propagateFrameCallback();
    pending = false;
}

int32_t Manager::Task::run() {
    // Cleared before the pending changes are taken: a later schedule sets it again and earns
    // another run, while anything posted earlier is picked up here.
    wanted_ = false;
    ++runs_;
    applyPending();
    int32_t again = 0;
    if (chain.isReady()) {
        if (flushRequested.load()) {
            for (const auto& p : chain.processors) p->flush();
            if (callbacks.flushed) callbacks.flushed();
            flushRequested = false;
        }
        if (chain.draining.load()) {
            for (const auto& p : chain.processors) p->finishInput();
        }
        const int32_t rc = chain.runOnce();
        if (rc == Processor::kFailed && callbacks.stopped) callbacks.stopped(Error::Failed);
        if (rc == Processor::kReportable && callbacks.progress) callbacks.progress(chain.progress());
        if (chain.draining.load() && chain.processors.empty()) {
            if (callbacks.stopped) callbacks.stopped(Error::Finished);
            chain.draining = false;
        }
        // A drain stays outstanding until the chain has no processors left, so the task asks for
        // pass after pass without a new schedule.
        again = flushRequested.load() || chain.draining.load() ? kRunAgain : 0;
    } else if (chain.draining.load()) {
        if (callbacks.stopped) callbacks.stopped(Error::Finished);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        snapshot.assign(chain.processors.begin(), chain.processors.end());
    }
    return again;
}

}  // namespace kmedia::avprocess
