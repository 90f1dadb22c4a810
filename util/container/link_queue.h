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

    virtual ~LinkQueue() {
        freeNodes();
        deleteChain(spare_);
    }

    LinkQueue(const LinkQueue&) = delete;
    LinkQueue& operator=(const LinkQueue&) = delete;

    virtual int size() const { return count_.load(std::memory_order_acquire); }

    bool push(const T& value) { return pushValue(value); }
    bool push(T&& value) { return pushValue(std::move(value)); }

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
        node->value = T{};
        node->prev = node->next = nullptr;
        node = recycle(node, node, 1);
        std::shared_ptr<threads::Semaphore> notFull = notFull_;
        lock.unlock();
        deleteChain(node);
        if (notFull) notFull->notifyOne();
        return value;
    }

    // A copy of the head element, read under the lock, without removing it;
    // T{} when the queue is empty.
    T front() const {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        return head_ ? head_->value : T{};
    }

    // Takes every element under one lock and hands each, in push order, to
    // `sink` after the lock is released. Returns how many were taken. Workers
    // drain their inbox this way instead of one pop (and one lock) each.
    // When `sink` throws, the element it was handed is gone (as after a pop)
    // and the ones behind it go back to the front of the queue, in order,
    // before the exception leaves.
    template <typename Sink>
    int popAll(Sink&& sink) {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        Node* chain = head_;
        Node* last = tail_;
        head_ = tail_ = nullptr;
        const int n = count_.exchange(0, std::memory_order_acq_rel);
        std::shared_ptr<threads::Semaphore> notFull = chain ? notFull_ : nullptr;
        lock.unlock();
        if (!chain) return 0;
        if (notFull) notFull->notifyOne();
        int handed = 0;
        Node* node = chain;
        try {
            for (; node; node = node->next) {
                T value = std::move(node->value);
                node->value = T{};
                ++handed;
                sink(std::move(value));
            }
        } catch (...) {
            putBackFront(node->next, last, n - handed);
            node->next = nullptr;
            lock.lock();
            Node* excess = recycle(chain, node, handed);
            lock.unlock();
            deleteChain(excess);
            throw;
        }
        lock.lock();
        Node* excess = recycle(chain, last, n);
        lock.unlock();
        deleteChain(excess);
        return n;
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

    // The semaphores may be set while other threads push and pop: they are
    // read and written under the queue lock.
    void setNotEmptySemaphore(std::shared_ptr<threads::Semaphore> s) {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        notEmpty_.swap(s);
    }
    std::shared_ptr<threads::Semaphore> notEmptySemaphore() const {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        return notEmpty_;
    }
    void setNotFullSemaphore(std::shared_ptr<threads::Semaphore> s) {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        notFull_.swap(s);
    }
    std::shared_ptr<threads::Semaphore> notFullSemaphore() const {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        return notFull_;
    }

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
    // Nodes are kept for reuse: a producer and a consumer on different
    // threads would otherwise pay a cross-thread malloc/free per element.
    static constexpr int kMaxSpareNodes = 4096;

    template <typename V>
    bool pushValue(V&& value) {
        threads::ScopedLock lock(&mutex_, threadSafe_);
        if (count_.load(std::memory_order_relaxed) >= capacity_) return false;
        Node* node = spare_;
        if (node) {
            spare_ = node->next;
            --spareCount_;
            node->value = std::forward<V>(value);
        } else {
            node = new Node{std::forward<V>(value), nullptr, nullptr};
        }
        link(node, tail_);
        std::shared_ptr<threads::Semaphore> notEmpty = notEmpty_;
        lock.unlock();
        if (notEmpty) notEmpty->notifyOne();
        return true;
    }

    // Links the chain first..last of `n` nodes (linked by next) back in front
    // of the queue; nothing for an empty chain.
    void putBackFront(Node* first, Node* last, int n) {
        if (!first) return;
        threads::ScopedLock lock(&mutex_, threadSafe_);
        first->prev = nullptr;
        for (Node* p = first; p != last; p = p->next) p->next->prev = p;
        last->next = head_;
        if (head_) {
            head_->prev = last;
        } else {
            tail_ = last;
        }
        head_ = first;
        count_.fetch_add(n, std::memory_order_release);
    }

    // Puts the chain first..last of `n` emptied nodes (linked by next) on the
    // spare list, as far as it has room; returns the rest for deleteChain.
    // Called under the queue lock.
    Node* recycle(Node* first, Node* last, int n) {
        if (spareCount_ + n > kMaxSpareNodes) {
            // Keep what fits from the front, hand back the rest.
            int keep = kMaxSpareNodes - spareCount_;
            if (keep <= 0) return first;
            Node* cut = first;
            for (int i = 1; i < keep; ++i) cut = cut->next;
            Node* rest = cut->next;
            cut->next = spare_;
            spare_ = first;
            spareCount_ += keep;
            return rest;
        }
        last->next = spare_;
        spare_ = first;
        spareCount_ += n;
        return nullptr;
    }

    static void deleteChain(Node* node) {
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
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
        deleteChain(head_);
        head_ = tail_ = nullptr;
        count_.store(0, std::memory_order_release);
    }

    const int capacity_;
    std::atomic<int> count_{0};
    const bool threadSafe_;
    mutable std::mutex mutex_;  // guards head_, tail_, the nodes, the spares and the two semaphores when threadSafe_
    Node* spare_ = nullptr;     // emptied nodes for reuse, linked by next
    int spareCount_ = 0;
    std::shared_ptr<threads::Semaphore> notFull_;   // signalled after every pop
    std::shared_ptr<threads::Semaphore> notEmpty_;  // signalled after every push
};

}  // namespace kutil::container
