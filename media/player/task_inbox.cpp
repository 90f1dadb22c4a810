/*
 * Carries callbacks from a worker's thread to the owner's through a bounded queue, with an atomic
 * flag beside it that says the worker has stopped. runMessages drains the queue and merges that
 * flag with the one set inside a postLast message into a single answer.
 */
#include "media/player/task_inbox.h"

#include <stdexcept>

#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace kmedia::player {

TaskInbox::TaskInbox(int capacity, const char* logTag) : logTag_(logTag), inbox_(capacity, true) {}

void TaskInbox::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    inbox_.setNotEmptySemaphore(std::move(event));
}

bool TaskInbox::post(std::function<void()> work, const void* owner) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [work = std::move(work)](std::shared_ptr<kutil::container::Message>) { work(); };
    if (inbox_.push(std::move(message))) return true;
    kutil::Log::print(kutil::Log::Error, logTag_, "[%p] enqueue error failed", owner);
    return false;
}

void TaskInbox::markIdle(const void* owner) {
    // Set before the post, so an owner woken by the message finds the flag.
    idle_.store(true, std::memory_order_release);
    // Only to wake the owner; when the inbox is full it wakes anyway.
    post([] {}, owner);
}

void TaskInbox::postLast(std::function<void()> work, const void* owner) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this, work = std::move(work)](std::shared_ptr<kutil::container::Message>) {
        // The result runs before the idle mark, and both run inside runMessages, so idleInMessage_
        // needs no atomic.
        work();
        idleInMessage_ = true;
    };
    if (!inbox_.push(std::move(message))) markIdle(owner);
}

bool TaskInbox::runMessages(const void* owner) {
    // Taken before the queue is drained: whatever the task posted ahead of markIdle is then
    // already queued and runs in this call. Read after the loop, the flag could announce idle
    // while a late result still waits.
    const bool idle = idle_.exchange(false, std::memory_order_acq_rel);
    idleInMessage_ = false;
    while (inbox_.size() > 0) {
        std::shared_ptr<kutil::container::Message> message;
        try {
            message = inbox_.pop();
        } catch (const std::out_of_range&) {
            break;
        }
        auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get());
        if (call && call->callback) {
            call->invoke();
        } else {
            kutil::Log::print(kutil::Log::Error, logTag_, "[%p] Unknown call spMsg, id:%d", owner,
                              message ? message->id : -1);
        }
    }
    return idle || idleInMessage_;
}

// The flag counts as work too, so an idle report whose wake message found no room is still
// collected.
bool TaskInbox::hasWork() const { return inbox_.size() > 0 || idle_.load(std::memory_order_acquire); }

}  // namespace kmedia::player
