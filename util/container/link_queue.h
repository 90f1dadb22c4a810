#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "util/threads/scoped_lock.h"
#include "util/threads/semaphore.h"

namespace kutil::container {

// A doubly linked, optionally locked, optionally bounded queue that never
// blocks. Waiting is the consumer's business: it attaches its Semaphore as
// `notEmpty` and waits on it with a predicate over the queue.
//
// Threads: with threadSafe, push, pop and clear may be called from any
// thread; size is a lock-free snapshot. insertAfter, linkAfter, the
// Semaphore setters and the destructor are for the owner's thread only.
// Semaphores are signalled after the queue lock is released, so the queue
// lock is never held while a Semaphore's mutex is taken.
template <typename T>
class LinkQueue {
public:
    struct Node {
        T value{};
        Node* prev = nullptr;
        Node* next = nullptr;
    };

    // capacity <= 0 means unbounded (INT_MAX).
    explicit LinkQueue(int capacity = 0, bool threadSafe = true)
        : capacity_(capacity <= 0 ? INT_MAX : capacity), threadSafe_(threadSafe) {}

    virtual ~LinkQueue() { freeNodes(); }

    LinkQueue(const LinkQueue&) = delete;
    LinkQueue& operator=(const LinkQueue&) = delete;

    virtual int size() const { return count_.load(std::memory_order_acquire); }

    bool push(const T& value) { return pushNode(new Node{value, nullptr, nullptr}); }
    bool push(T&& value) { return pushNode(new Node{std::move(value), nullptr, nullptr}); }

    // Throws std::out_of_range("empty queue!") when empty; the queue stays usable.
    T pop() {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        Node* node = head_;
        if (!node) throw std::out_of_range("empty queue!");
        head_ = node->next;
        if (head_) {
            head_->prev = nullptr;
        } else {
            tail_ = nullptr;
        }
        count_.fetch_sub(1, std::memory_order_release);
        T value = std::move(node->value);
        lock.unlock();
        delete node;
        if (auto s = notFull_) s->notifyOne();
        return value;
    }

    // Owner's thread only: no lock, no signal. A null `after` means the front.
    bool insertAfter(const T& value, Node* after) {
        if (count_.load(std::memory_order_relaxed) >= capacity_) return false;
        link(new Node{value, nullptr, nullptr}, after);
        return true;
    }

    // Owner's thread only: links an existing node, ignoring the capacity.
    void linkAfter(Node* node, Node* after) {
        if (node) link(node, after);
    }

    void clear() {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        freeNodes();
    }

    void setNotEmptySemaphore(std::shared_ptr<threads::Semaphore> s) { notEmpty_ = std::move(s); }
    std::shared_ptr<threads::Semaphore> notEmptySemaphore() const { return notEmpty_; }
    void setNotFullSemaphore(std::shared_ptr<threads::Semaphore> s) { notFull_ = std::move(s); }
    std::shared_ptr<threads::Semaphore> notFullSemaphore() const { return notFull_; }

    int capacity() const { return capacity_; }
    bool threadSafe() const { return threadSafe_; }
    // The queue lock, for consumers that read the size under it.
    std::mutex& mutex() const { return mutex_; }

protected:
    // Unlinks `node` from the chain (owner's thread only, or under mutex()).
    void unlink(Node* node) {
        if (node->prev) node->prev->next = node->next; else head_ = node->next;
        if (node->next) node->next->prev = node->prev; else tail_ = node->prev;
        node->prev = node->next = nullptr;
        count_.fetch_sub(1, std::memory_order_release);
    }

    Node* head_ = nullptr;  // next to pop
    Node* tail_ = nullptr;

private:
    bool pushNode(Node* node) {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        if (count_.load(std::memory_order_relaxed) >= capacity_) {
            lock.unlock();
            delete node;
            return false;
        }
        link(node, tail_);
        lock.unlock();
        if (auto s = notEmpty_) s->notifyOne();
        return true;
    }

    void link(Node* node, Node* after) {
        node->prev = after;
        if (!head_) {
            node->prev = nullptr;
            node->next = nullptr;
            head_ = tail_ = node;
        } else if (after) {
            node->next = after->next;
            after->next = node;
            if (node->next) node->next->prev = node; else tail_ = node;
        } else {
            node->next = head_;
            head_->prev = node;
            head_ = node;
        }
        count_.fetch_add(1, std::memory_order_release);
    }

    void freeNodes() {
        Node* n = head_;
        while (n) {
            Node* next = n->next;
            delete n;
            n = next;
        }
        head_ = tail_ = nullptr;
        count_.store(0, std::memory_order_release);
    }

    const int capacity_;
    std::atomic<int> count_{0};
    const bool threadSafe_;
    mutable std::mutex mutex_;  // guards head_, tail_ and the nodes when threadSafe_
    std::shared_ptr<threads::Semaphore> notFull_;   // signalled after every pop
    std::shared_ptr<threads::Semaphore> notEmpty_;  // signalled after every push
};

}  // namespace kutil::container
