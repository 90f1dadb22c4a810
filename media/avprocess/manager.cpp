/*
 * Runs a chain of processors in one of two ways and reports progress, flushes and the end to a
 * listener. Without async, process() runs chain_ directly on the caller's thread. With async, a
 * Task owns a separate chain on a thread pool: changes to it are left in pending fields under the
 * task's mutex, and its notices come back through the mailbox, which process() empties on the
 * engine's thread. Notices therefore reach the listener only while process() keeps being called,
 * and connect() has to come first to set the running state.
 */
#include "media/avprocess/manager.h"

#include <stdexcept>

#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
const char* const kTag = "Manager";
}  // namespace

Manager::Manager(int32_t kind, StatusListener* listener, bool async, kutil::threads::ThreadPool* pool)
    : kind_(kind), listener_(listener), async_(async) {
    chain_.kind = kind;
    if (async_) {
        mailbox_ = std::make_shared<Mailbox>(kMessageQueueSize);
        setupTask(pool);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] new manager with type:%d, context:%p", static_cast<void*>(this),
                      kind, static_cast<void*>(&chain_));
}

Manager::~Manager() = default;

void Manager::setupTask(kutil::threads::ThreadPool* pool) {
    // The callbacks hold the mailbox weakly, so a task that outlives the manager finds it gone and
    // drops its notices.
    std::weak_ptr<Mailbox> weak = mailbox_;
    Manager* self = this;
    TaskCallbacks callbacks;
    callbacks.progress = [weak, self](int32_t p) {
        // Progress has no lost flag: a message that does not fit is only logged.
        post(weak, self, [p](Manager& m) {
            if (m.listener_) m.listener_->onProgress(m.kind_, p);
        }, nullptr, "%p enqueue task update progress failed");
    };
    callbacks.flushed = [weak, self] {
        post(weak, self, [](Manager& m) {
            if (m.listener_) m.listener_->onFlushed(m.kind_);
        }, &Mailbox::lostFlushed, "%p enqueue task flushed failed");
    };
    callbacks.stopped = [weak, self](Error e) {
        // Failure and normal end have separate flags, because a flag is all that is left of a lost
        // notice and it must still tell which one to report.
        post(weak, self, [e](Manager& m) {
            if (m.listener_) m.listener_->onStopped(m.kind_, e);
        }, e == Error::Failed ? &Mailbox::lostFailed : &Mailbox::lostFinished, "%p enqueue task stopped failed");
    };
    task_ = std::make_shared<Task>(callbacks, pool);
    task_->chain.kind = kind_;
}

// Pool thread. `self` is only dereferenced by the message, which the
// manager's own process() runs on the engine's thread.
void Manager::post(const std::weak_ptr<Mailbox>& weak, Manager* self, std::function<void(Manager&)> deliver,
                   std::atomic<bool> Mailbox::*lostFlag, const char* what) {
    std::shared_ptr<Mailbox> mailbox = weak.lock();
    if (!mailbox) return;
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [self, deliver = std::move(deliver)](std::shared_ptr<kutil::container::Message>) {
        deliver(*self);
    };
    // The push fails when the queue does not take the message; the flag then stands in for it
    // until deliverLostNotices runs.
    if (mailbox->queue.push(message)) return;
    kutil::Log::print(kutil::Log::Error, kTag, what, static_cast<void*>(self));
    if (lostFlag) {
        (mailbox.get()->*lostFlag).store(true);
        // The flag is read when the engine next runs process().
        if (auto wake = mailbox->queue.notEmptySemaphore()) wake->notifyOne();
    }
}

int32_t Manager::addProcessor(std::shared_ptr<Processor> processor) {
    if (!processor) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] empty processor", static_cast<void*>(this));
        return -1;
    }
    if (state_ == kDraining) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] process is to stop not support add new prossor now",
                          static_cast<void*>(this));
        return -1;
    }
    if (task_) {
        {
            std::lock_guard<std::mutex> lock(task_->mutex);
            task_->pending = true;
            task_->pendingAdd.push_back(std::move(processor));
        }
        // Scheduled after the lock is released, so the run it starts can take the mutex without
        // waiting for this thread.
        task_->schedule();
        return 0;
    }
    const int32_t r = chain_.add(std::move(processor));
    // A changed chain needs its neighbours linked again and the frame callback handed to the new
    // member.
    chain_.linkPeers();
    chain_.propagateFrameCallback();
    return r;
}

void Manager::removeProcessor(int32_t type) {
    if (kind_ == ProcessChain::kVideo) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[%p] video process not support remove processor now",
                          static_cast<void*>(this));
        return;
    }
    if (task_) {
        {
            std::lock_guard<std::mutex> lock(task_->mutex);
            task_->pending = true;
            task_->pendingRemove.push_back(type);
        }
        task_->schedule();
        return;
    }
    chain_.remove(type);
    chain_.linkPeers();
    chain_.propagateFrameCallback();
}

std::shared_ptr<Processor> Manager::findProcessor(int32_t type) {
    // The task's chain may change on a pool thread, so the search runs over a snapshot; the shared
    // pointers keep the processors alive meanwhile.
    const std::vector<std::shared_ptr<Processor>> processors =
        task_ ? task_->processorsSnapshot()
              : std::vector<std::shared_ptr<Processor>>(chain_.processors.begin(), chain_.processors.end());
    for (const auto& p : processors) {
        if (p->type() == type) return p;
    }
    return nullptr;
}

void Manager::connect(Processor::Queues inputs, std::shared_ptr<FrameQueue> output) {
    if (task_) {
        // A running task may be inside a pass: it takes the new links at
        // the start of its next run.
        {
            std::lock_guard<std::mutex> lock(task_->mutex);
            task_->pending = true;
            task_->pendingConnect = true;
            task_->pendingInputs = std::move(inputs);
            task_->pendingOutput = std::move(output);
        }
        state_ = kRunning;
        task_->schedule();
        return;
    }
    chain_.inputs = std::move(inputs);
    chain_.output = std::move(output);
    // Only the ends of the chain touch the outer queues; a single processor is both front and back
    // and gets both.
    if (!chain_.processors.empty()) {
        chain_.processors.front()->setInputs(chain_.inputs);
        chain_.processors.back()->setOutput(chain_.output);
    }
    state_ = kRunning;
}

void Manager::setFrameCallback(Processor::FrameCallback callback) {
    if (task_) {
        std::lock_guard<std::mutex> lock(task_->mutex);
        task_->pendingFrameCallback = std::move(callback);
        // The flag marks a callback as set even when it is empty, so a callback can also be
        // cleared. Unlike connect(), this schedules no run.
        task_->pendingFrameCallbackSet = true;
        task_->pending = true;
        return;
    }
    chain_.frameCallback = std::move(callback);
    chain_.propagateFrameCallback();
}

void Manager::setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    wakeSemaphore_ = std::move(semaphore);
    if (mailbox_) mailbox_->queue.setNotEmptySemaphore(wakeSemaphore_);
}

void Manager::notifyInputFinished(std::shared_ptr<FrameQueue> queue) {
    if (task_) {
        {
            std::lock_guard<std::mutex> lock(task_->mutex);
            task_->pending = true;
            task_->pendingFinishedInputs.push_back(std::move(queue));
        }
        task_->schedule();
        return;
    }
    if (!chain_.processors.empty()) chain_.processors.front()->onInputFinished(queue);
}

// Needs the mailbox, so it is for async managers only. Several lost notices of one kind merge into
// a single call.
void Manager::deliverLostNotices() {
    if (!listener_) {
        mailbox_->lostFlushed = mailbox_->lostFinished = mailbox_->lostFailed = false;
        return;
    }
    // exchange reads and clears in one step, so a flag raised by a pool thread at the same moment
    // is seen either now or on the next pass, not wiped unseen.
    if (mailbox_->lostFlushed.exchange(false)) listener_->onFlushed(kind_);
    if (mailbox_->lostFailed.exchange(false)) listener_->onStopped(kind_, Error::Failed);
    if (mailbox_->lostFinished.exchange(false)) listener_->onStopped(kind_, Error::Finished);
}

int32_t Manager::process() {
    if (!isRunning()) return -2;
    if (async_) {
        while (mailbox_->queue.size() > 0) {
            std::shared_ptr<kutil::container::CallbackMessage> message;
            // pop() can still find the queue empty after the size check; that just ends the loop.
            try {
                message = mailbox_->queue.pop();
            } catch (const std::out_of_range&) {
                break;
            }
            if (!message || !message->callback) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] Unknown call spMsg, seq:%d", static_cast<void*>(this),
                                  message ? static_cast<int>(message->seqNum) : -1);
                continue;
            }
            message->invoke();
        }
        // Runs after the queued messages because a lost notice was one that found no place behind
        // them.
        deliverLostNotices();
        return 0;
    }
    if (chain_.isReady()) {
        const int32_t rc = chain_.runOnce();
        // The listener is told first and the state set afterwards, so it ends as kStopped whatever
        // the listener did to it.
        if (rc == Processor::kFailed) {
            if (listener_) listener_->onStopped(kind_, Error::Failed);
            state_ = kStopped;
            return -1;
        }
        if (rc == Processor::kReportable && listener_) listener_->onProgress(kind_, chain_.progress());
        // While draining, an emptied chain is the end: the listener hears Finished once, and 2
        // tells the caller the same.
        if (state_ == kDraining && chain_.processors.empty()) {
            if (listener_) listener_->onStopped(kind_, Error::Finished);
            state_ = kStopped;
            return 2;
        }
        return 0;
    }
    // A draining chain that is no longer ready has nothing left to run, which also counts as
    // finished.
    if (state_ == kDraining) {
        if (listener_) listener_->onStopped(kind_, Error::Finished);
        state_ = kStopped;
        return 2;
    }
    return -2;
}

int32_t Manager::flush() {
    // The request is set before the run is scheduled so that this run sees it. kPending means the
    // result comes later through onFlushed.
    if (task_) {
        task_->flushRequested = true;
        task_->chain.draining = false;
        task_->schedule();
        return kPending;
    }
    for (const auto& p : chain_.processors) p->flush();
    chain_.draining = false;
    return 0;
}

int32_t Manager::stopUntilFinish() {
    if (task_) {
        // Not running (never connected, or aborted): the chain has nothing
        // to drain, and process() hands out no notice in that state, so an
        // end reported later would never arrive.
        if (!isRunning()) {
            state_ = kStopped;
            return 2;
        }
        task_->chain.draining = true;
        task_->schedule();
        return kPending;
    }
    // With no processors there is nothing to drain: the 2 returned here is the only sign of the
    // end, and onStopped is not called.
    if (chain_.processors.empty()) {
        state_ = kStopped;
        return 2;
    }
    state_ = kDraining;
    chain_.draining = true;
    // Only the first processor is told that its input has ended; the following process() calls run
    // the chain out and report the end.
    chain_.processors.front()->finishInput();
    return kPending;
}

// Sets flags without waiting for a pass in progress. Once the state is kStopped, process()
// delivers nothing more, so an abort brings no onStopped.
int32_t Manager::abort() {
    if (task_) {
        task_->chain.stopRequested = true;
        task_->cancelled = true;
    }
    state_ = kStopped;
    chain_.stopRequested = true;
    return 0;
}

void Manager::wake() {
    // Without a task there is nothing to schedule: the chain advances when process() is called.
    if (task_) task_->schedule();
}

}  // namespace kmedia::avprocess
