#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

// The way back from a codec wrapper's pool task to the wrapper's owner: a
// bounded thread-safe inbox of callback messages, run on the owner's
// thread, and an idle flag the task sets when a run ends without asking to
// run again. The flag is not a message, so a full inbox can lose results
// but never the news that the task stopped, and the wrapper never waits
// for good for a task that is not running.
//
// Threads: post and markIdle from the task's thread; everything else on
// the owner's thread.
class TaskInbox {
public:
    TaskInbox(int capacity, const char* logTag);

    // The owner's wake event, signalled by every message.
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    // Queues work for the owner's thread; false, logged with the owner's
    // address, when the inbox is full.
    bool post(std::function<void()> work, const void* owner);
    // The task stopped running; wakes the owner.
    void markIdle(const void* owner);
    // post, then markIdle, in one message and one wake: a run that ends
    // with a result (a decoded frame) woke the owner twice for it. When the
    // inbox is full the work is lost and the idle report made as markIdle.
    void postLast(std::function<void()> work, const void* owner);

    // Runs every waiting message, oldest first. Answers whether the task
    // reported itself idle before them or in one of them (everything it
    // posted before going idle has run by then).
    bool runMessages(const void* owner);
    bool hasWork() const;

private:
    const char* logTag_;
    kutil::container::MsgQueue inbox_;
    std::atomic<bool> idle_{false};
    bool idleInMessage_ = false;  // a postLast message ran; the owner's thread's
};

}  // namespace kmedia::player
