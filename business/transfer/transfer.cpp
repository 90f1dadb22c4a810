/*
 * Schedules transfers of one kind. A new task joins a running stage that has its request key,
 * merges into a waiting twin, starts at once, or enters the list of waiting tasks. A pass of
 * runOnce retires finished stages, runs the posted callables and then starts waiting tasks from
 * the front while their group has room. Stage events travel back to requesters through listeners
 * that hold copies of the task or its callbacks. The waiting list and the count of its keys must
 * change together, since addTask trusts the count to skip its search for a twin.
 */
#include "business/transfer/transfer.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "util/container/callback_message.h"

namespace kbusiness::transfer {

using kutil::container::CallbackMessage;
using kutil::container::Message;

namespace {

// startPending reaps and retries only when this is true, so a retry has at least one finished
// stage to retire and the loop ends once none is left.
bool holdsFinishedStage(const RunningStageTable& running) {
    bool finished = false;
    running.forEachProcess([&](const std::shared_ptr<TransferProcess>& process) {
        if (process && process->isFinished()) finished = true;
    });
    return finished;
}

}  // namespace

Transfer::Transfer(ProcessFactory processFactory, int32_t maxPerGroup)
    : inbox_(std::make_shared<kutil::container::MsgQueue>(0, true)),
      processFactory_(std::move(processFactory)),
      running_(static_cast<uint32_t>(maxPerGroup)) {}

Transfer::~Transfer() = default;

// The semaphore is shared by the inbox and by stages created later. createProcess hands it over at
// creation, so a stage that already exists keeps the one it was given.
void Transfer::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    semaphore_ = std::move(semaphore);
    inbox_->setNotEmptySemaphore(semaphore_);
}

void Transfer::addTask(const TransferTask& task, int position) {
    const std::string key = task.request->key();
    auto twin = pendingTasks_.end();
    int twinIndex = 0;
    // The list is walked only when the count says a twin waits; otherwise twin stays at end(),
    // which below means there is none.
    if (pendingKeys_.count(key) != 0) {
        for (twin = pendingTasks_.begin(); twin != pendingTasks_.end(); ++twin, ++twinIndex) {
            if (twin->request->key() == key) break;
        }
    }
    // A stage that already finished (one may end inside start) has nothing
    // more to tell a joiner, so a twin of it is handled as a new task.
    const RunningStage runningTwin = running_.findUnfinishedByKey(key);

    // A stage marked skipped is being cancelled and cannot be joined. Such a task falls through,
    // is refused by tryStart and waits until the old stage has been reaped.
    if (runningTwin.process && runningTwin.request && !runningTwin.request->skip) {
        // The same job is under way: the new requester hears that stage.
        TransferProcessListener listener;
        // The id and callbacks are copied because the listener outlives this call, while task is
        // only a reference.
        const uint32_t id = task.id;
        const TransferCallbacks callbacks = task.callbacks;
        if (callbacks.progress) {
            listener.progress = [id, cb = callbacks.progress](const TransferDataParams& p) { cb(id, p); };
        }
        if (callbacks.destPathChange) {
            listener.destPathChange = [id, cb = callbacks.destPathChange](const std::string& path) {
                cb(id, path);
            };
        }
        // A joiner's finish goes straight to its callback and not through onProcessFinished, so an
        // override of that method sees only the task that started the stage.
        if (callbacks.finish) {
            listener.finish = [id, cb = callbacks.finish](knet::gateway::Error e1, knet::gateway::Error e2,
                                                          const std::string& path) { cb(id, e1, e2, path); };
        }
        runningTwin.process->addListener(std::move(listener));
        return;
    }

    const int length = static_cast<int>(pendingTasks_.size());
    if (twin == pendingTasks_.end()) {
        // A new task is tried before it is queued, so it can overtake waiting tasks when its own
        // group has room.
        if (tryStart(task)) return;
        // With three tasks waiting, positions 0 to 2 insert before that index; 3 or more, or a
        // negative position, appends.
        if (position >= 0 && position < length) {
            insertPending(std::next(pendingTasks_.begin(), position), task);
        } else {
            insertPending(pendingTasks_.end(), task);
        }
        return;
    }

    // A waiting twin: the new task is dropped; a position moves the twin.
    if (position < 0 || position == twinIndex) return;
    // The twin trades places with the task at that position; the others don't shift. With A, B, C
    // waiting and B as the twin, position 0 gives B, A, C and position 5 gives A, C, B. The key
    // counts stay right because the same tasks remain in the list.
    auto other = position >= length ? std::prev(pendingTasks_.end())
                                    : std::next(pendingTasks_.begin(), position);
    if (other != twin) std::swap(*other, *twin);
}

bool Transfer::tryStart(const TransferTask& task) {
    // A skipped task counts as consumed, so the caller drops it without a callback instead of
    // queueing it.
    if (task.request->skip) return true;
    const RunningStage runningTwin = running_.findByKey(task.request->key());
    // A job being cancelled is retired before it may start again.
    if (runningTwin.process && runningTwin.request && runningTwin.request->skip) return false;
    if (running_.isFull(task.request->groupKey())) return false;
    std::shared_ptr<TransferProcess> process = createProcess(task);
    // createProcess has already added the listener and the table entry, because a stage may finish
    // inside start() and its finish must still be heard.
    process->start();
    return true;
}

std::shared_ptr<TransferProcess> Transfer::createProcess(const TransferTask& task) {
    std::shared_ptr<TransferProcess> process = processFactory_();
    process->setRequest(task.request);
    process->setSemaphore(semaphore_);
    TransferProcessListener listener;
    Transfer* self = this;
    // Finish takes the way through the virtual onProcessFinished so that a subclass can step in;
    // progress and path changes go directly to the task's callbacks.
    listener.finish = [self, task](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
        self->onProcessFinished(e1, e2, path, task);
    };
    listener.progress = [task](const TransferDataParams& params) {
        if (task.callbacks.progress) task.callbacks.progress(task.id, params);
    };
    listener.destPathChange = [task](const std::string& path) {
        if (task.callbacks.destPathChange) task.callbacks.destPathChange(task.id, path);
    };
    process->addListener(std::move(listener));
    running_.add(task.request->groupKey(), RunningStage{task.id, task.request, process});
    return process;
}

// Leaves the table alone: the stage is still reporting its finish here, and a later reap retires
// it.
void Transfer::onProcessFinished(knet::gateway::Error errorCode, knet::gateway::Error realError,
                                 const std::string& path, const TransferTask& task) {
    if (task.callbacks.finish) task.callbacks.finish(task.id, errorCode, realError, path);
}

void Transfer::runOnce() {
    // Reaping comes first so that freed places are available in this same pass. A stage that
    // finishes while the inbox runs is picked up by the reap in startPending.
    running_.reap();
    runQueuedCallbacks(*inbox_);
    startPending();
}

void Transfer::startPending() {
    // Order is strict: a front task that must wait also holds back those behind it, even when
    // their group has room.
    while (!pendingTasks_.empty()) {
        // A copy, so the task does not depend on its list node while tryStart runs callbacks.
        const TransferTask first = pendingTasks_.front();
        if (!tryStart(first)) {
            // A stage that ended inside its own start still fills its group,
            // and nothing it does wakes the engine again: retire it now and
            // go on, or the task would wait for an unrelated post.
            if (!holdsFinishedStage(running_)) return;
            running_.reap();
            continue;
        }
        // tryStart may have run callbacks, but none of them touches the list.
        erasePending(pendingTasks_.begin());
    }
}

void Transfer::cancel(uint32_t requestId) {
    if (const RunningStage* entry = running_.findById(requestId)) {
        // This copy keeps the stage alive through stop(), whatever becomes of its table entry
        // meanwhile.
        const std::shared_ptr<TransferProcess> process = entry->process;
        // Marked before stop(), so that code reached from the stop already sees the job as
        // cancelled and neither joins nor restarts it.
        if (entry->request) entry->request->skip = true;
        if (process) process->stop();
        return;
    }
    for (auto it = pendingTasks_.begin(); it != pendingTasks_.end(); ++it) {
        if (it->id == requestId) {
            erasePending(it);
            return;
        }
    }
}

void Transfer::cancelAll() {
    running_.forEach([](const RunningStage& entry) {
        if (entry.request) entry.request->skip = true;
        if (entry.process) entry.process->stop();
    });
    // Both are cleared together; a count left behind would send addTask searching for twins that
    // no longer wait.
    pendingTasks_.clear();
    pendingKeys_.clear();
}

void Transfer::insertPending(std::list<TransferTask>::iterator before, const TransferTask& task) {
    pendingTasks_.insert(before, task);
    ++pendingKeys_[task.request->key()];
}

// The key is read through the iterator before the node is erased. A count that reaches zero is
// removed, so the map holds only keys that still wait.
std::list<TransferTask>::iterator Transfer::erasePending(std::list<TransferTask>::iterator at) {
    const auto counted = pendingKeys_.find(at->request->key());
    if (counted != pendingKeys_.end() && --counted->second <= 0) pendingKeys_.erase(counted);
    return pendingTasks_.erase(at);
}

// Looks at running stages and the inbox only; waiting tasks do not make the Transfer busy.
bool Transfer::isIdle() {
    bool idle = true;
    running_.forEachProcess([&](const std::shared_ptr<TransferProcess>& process) {
        if (idle && process && !process->isIdle()) idle = false;
    });
    return idle && inbox_->size() == 0;
}

// The earliest timeout among the running stages, or kNoTimeoutMs when there are none.
int64_t Transfer::nextTimeoutMs() {
    int64_t timeoutMs = TransferProcess::kNoTimeoutMs;
    running_.forEachProcess([&](const std::shared_ptr<TransferProcess>& process) {
        if (process) timeoutMs = std::min(timeoutMs, process->nextTimeoutMs());
    });
    return timeoutMs;
}

namespace {

bool pushCallback(kutil::container::MsgQueue& queue, std::function<void(std::shared_ptr<Message>)> callable) {
    auto message = CallbackMessage::create();
    message->callback = std::move(callable);
    return queue.push(std::shared_ptr<Message>(std::move(message)));
}

}  // namespace

bool Transfer::post(std::function<void(std::shared_ptr<Message>)> callable) {
    return pushCallback(*inbox_, std::move(callable));
}

Transfer::Poster Transfer::poster() const {
    std::weak_ptr<kutil::container::MsgQueue> weakInbox = inbox_;
    return [weakInbox](std::function<void(std::shared_ptr<Message>)> callable) {
        // The inbox is held only for the length of one push; between calls the poster does not
        // keep it alive.
        auto inbox = weakInbox.lock();
        return inbox && pushCallback(*inbox, std::move(callable));
    };
}

std::list<uint32_t> Transfer::pendingIds() const {
    std::list<uint32_t> ids;
    for (const TransferTask& task : pendingTasks_) ids.push_back(task.id);
    return ids;
}

}  // namespace kbusiness::transfer
