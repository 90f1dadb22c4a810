#pragma once

#include <cctype>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/container/iterator.h"

namespace kutil::container {

// A cache from keys to shared values in most-recently-used order: a hash map
// for lookup and a doubly linked list threaded through the entries for the
// order, so promotion and eviction allocate nothing. When full, a new key
// pushes out the least recently used entry.
//
// Threads: put, get, remove and clear take mutex() for their whole run; a
// thread holding it must not call them. Every other operation (the unlocked
// ones below and the iterator) takes no lock: the caller either holds
// mutex() or is the only user of the cache. Values are shared, so a value
// returned by get stays valid after its entry leaves the cache.
//
// Keys: while lower-case keys are on (the default), the locked operations
// pass every byte of a key through tolower; the unlocked ones use the key as
// given.
template <typename K, typename V>
class LRUCache {
public:
    struct Node {
        K key;
        std::shared_ptr<V> value;
        Node* next = nullptr;  // one step older, towards the tail
        Node* prev = nullptr;  // one step newer, towards the head
    };

    // A walk from the newest entry to the oldest. It must not outlive its
    // cache; the only change allowed during a walk is its own remove().
    class LRUIterator : public Iterator<V> {
    public:
        explicit LRUIterator(LRUCache* cache) : cache_(cache), first_(cache ? cache->head_ : nullptr) {}

        bool hasNext() override { return current_ ? current_->next != nullptr : first_ != nullptr; }

        // The next entry's value; empty (and nothing moves) at the end.
        std::shared_ptr<V> next() {
            if (!hasNext()) return {};
            current_ = current_ ? current_->next : first_;
            return current_->value;
        }

        // Removes the entry last returned; the walk goes on with the entry
        // after it. Nothing happens before the first step.
        void remove() override {
            if (!current_ || !cache_) return;
            if (current_ == first_) first_ = current_->next;
            Node* previous = current_->prev;
            cache_->removeNode(current_);
            current_ = previous;
        }

        void reset() override { current_ = nullptr; }

    private:
        LRUCache* cache_;          // not owned
        Node* current_ = nullptr;  // the entry last returned
        Node* first_;              // where the walk starts
    };

    static constexpr size_t kDefaultCapacity = 32;

    explicit LRUCache(int capacity = static_cast<int>(kDefaultCapacity)) : capacity_(capacityFor(capacity)) {}
    ~LRUCache() { removeAll(); }
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    // ---- locked ----

    // An empty value changes nothing; a known key gets the new value and
    // keeps its place (replacing is not a use).
    void put(const K& key, std::shared_ptr<V> value) {
        std::lock_guard<std::mutex> hold(mutex_);
        insert(normalizeKey(key), std::move(value));
    }

    // The value of the key, promoted to most recently used; empty when absent.
    std::shared_ptr<V> get(const K& key) {
        std::lock_guard<std::mutex> hold(mutex_);
        return find(normalizeKey(key), true);
    }

    void remove(const std::vector<K>& keys) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const K& key : keys) erase(normalizeKey(key));
    }

    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        removeAll();
    }

    // The cache's lock, for a caller that walks the cache while other
    // threads may use it.
    std::mutex& mutex() { return mutex_; }

    // ---- unlocked ----

    bool insert(const K& key, std::shared_ptr<V> value) {
        if (!value) return false;
        auto found = map_.find(key);
        if (found != map_.end()) {
            found->second->value = std::move(value);
            return true;
        }
        Node* node = new Node{key, std::move(value), nullptr, nullptr};
        if (map_.size() >= capacity_ && tail_) {
            Node* newer = tail_->prev;
            removeNode(tail_);
            tail_ = newer;
            if (!tail_) head_ = nullptr;
        }
        linkFront(node);
        map_.emplace(node->key, node);
        return true;
    }

    std::shared_ptr<V> find(const K& key, bool promote) {
        Node* node = lookup(key);
        if (!node) return {};
        if (promote) moveToFront(node);
        return node->value;
    }

    Node* lookup(const K& key) const {
        auto found = map_.find(key);
        return found == map_.end() ? nullptr : found->second;
    }

    void erase(const K& key) { removeNode(lookup(key)); }

    // Removes an entry from the map and the list and frees it; null is ignored.
    void removeNode(Node* node) {
        if (!node) return;
        map_.erase(node->key);
        unlink(node);
        delete node;
    }

    // Unlinks an entry from the list (not the map), freeing it when asked.
    void detach(Node* node, bool free) {
        if (!node) return;
        unlink(node);
        if (free) delete node;
    }

    void pushFront(Node* node) {
        if (node) linkFront(node);
    }

    LRUIterator iterator() { return LRUIterator(this); }

    void setLowerCaseKeys(bool on) { lowerCaseKeys_ = on; }

    // New capacity (32 when not above 0) and an empty cache.
    void reset(int capacity) {
        removeAll();
        capacity_ = capacityFor(capacity);
    }

    size_t size() const { return map_.size(); }
    size_t capacity() const { return capacity_; }

    K normalizeKey(const K& key) const {
        if constexpr (std::is_same_v<K, std::string>) {
            if (!lowerCaseKeys_) return key;
            K lowered = key;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lowered;
        } else {
            return key;
        }
    }

private:
    static size_t capacityFor(int capacity) { return capacity > 0 ? static_cast<size_t>(capacity) : kDefaultCapacity; }

    void unlink(Node* node) {
        if (node == head_) head_ = node->next;
        if (node == tail_) tail_ = node->prev;
        if (node->prev) node->prev->next = node->next;
        if (node->next) node->next->prev = node->prev;
        node->prev = nullptr;
        node->next = nullptr;
    }

    void linkFront(Node* node) {
        node->prev = nullptr;
        node->next = head_;
        if (head_) {
            head_->prev = node;
        } else {
            tail_ = node;
        }
        head_ = node;
    }

    void moveToFront(Node* node) {
        if (node == head_) return;
        unlink(node);
        linkFront(node);
    }

    void removeAll() {
        for (auto& entry : map_) delete entry.second;
        map_.clear();
        head_ = nullptr;
        tail_ = nullptr;
    }

    size_t capacity_;
    Node* head_ = nullptr;  // newest
    Node* tail_ = nullptr;  // oldest
    std::unordered_map<K, Node*> map_;  // owns the nodes
    std::mutex mutex_;
    bool lowerCaseKeys_ = true;
};

}  // namespace kutil::container
