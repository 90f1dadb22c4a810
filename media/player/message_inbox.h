#pragma once

#include <atomic>
#include <memory>

namespace kmedia::player {

// The engine's inbox of player messages: many posting threads, one driving
// thread. A post is one atomic exchange, so posters never wait for each
// other or for the driver on a lock; the driver takes messages in post
// order (per poster).
//
// T carries the links itself: `std::atomic<T*> inboxNext` and
// `std::shared_ptr<T> inboxSelf`, the reference the inbox holds while the
// message is queued. A queued message is thus kept alive without a node of
// its own.
//
// Threads: push from any thread; pop and the destructor on the driving
// thread only.
template <typename T>
class MessageInbox {
public:
    MessageInbox() : head_(&stub_), tail_(&stub_) {}
    ~MessageInbox() {
        while (pop()) {
        }
    }
    MessageInbox(const MessageInbox&) = delete;
    MessageInbox& operator=(const MessageInbox&) = delete;

    void push(std::shared_ptr<T> item) {
        T* node = item.get();
        node->inboxNext.store(nullptr, std::memory_order_relaxed);
        node->inboxSelf = std::move(item);
        link(node);
    }

    // The oldest message, or null when there is none yet (also while a post
    // is between its two steps; it is then taken by a later pop).
    std::shared_ptr<T> pop() {
        T* tail = tail_;
        T* next = tail->inboxNext.load(std::memory_order_acquire);
        if (tail == &stub_) {
            if (!next) return nullptr;
            tail_ = next;
            tail = next;
            next = next->inboxNext.load(std::memory_order_acquire);
        }
        if (next) {
            tail_ = next;
            // The next pop reads that message, which another core wrote:
            // its lines come in while this one's handler runs.
            __builtin_prefetch(next, 1);
            return std::move(tail->inboxSelf);
        }
        if (tail != head_.load(std::memory_order_acquire)) return nullptr;
        // `tail` is the last message: put the stub behind it so it can go.
        stub_.inboxNext.store(nullptr, std::memory_order_relaxed);
        link(&stub_);
        next = tail->inboxNext.load(std::memory_order_acquire);
        if (!next) return nullptr;
        tail_ = next;
        return std::move(tail->inboxSelf);
    }

    // Whether nothing is queued or being posted; the driving thread's. The
    // load is sequentially consistent, so a driver that announced its wait
    // (a seq_cst store) before asking, and a poster that exchanged the head
    // before reading that announcement, cannot both miss each other.
    bool empty() const { return tail_ == &stub_ && head_.load(std::memory_order_seq_cst) == &stub_; }

private:
    void link(T* node) {
        T* prev = head_.exchange(node, std::memory_order_seq_cst);
        prev->inboxNext.store(node, std::memory_order_release);
    }

    // Apart on their own cache lines: posters exchange the head at every
    // post, and the driver, reading the tail at every pop, would otherwise
    // miss on it each time.
    alignas(64) std::atomic<T*> head_;  // the newest node; posters exchange it
    alignas(64) T* tail_;               // the oldest node; the driving thread's
    T stub_;                            // stands in the chain when it holds no message
};

}  // namespace kmedia::player
