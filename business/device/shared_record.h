#pragma once

#include <memory>
#include <utility>

namespace kbusiness::device {

// One record member of DeviceInfo or ChannelInfo: a shared pointer whose
// loads and stores are atomic, so that readers on other threads copy it
// while a request replaces it, without a lock.
//
// A record once published is never changed in place: `update` publishes a
// changed copy. A reader that holds a copy of the pointer keeps seeing the
// record it took, whole; it never sees half of an update. Writers are
// serialised by the device's operation mutex, and `update` retries when
// another writer got in between, so no update is lost either way.
template <class T>
class SharedRecord {
public:
    std::shared_ptr<T> load() const { return std::atomic_load(&ptr_); }

    void store(std::shared_ptr<T> record) { std::atomic_store(&ptr_, std::move(record)); }

    // The record, created with its defaults when there is none yet; two
    // first uses on two threads create one record, not two.
    std::shared_ptr<T> getOrCreate() {
        std::shared_ptr<T> current = load();
        if (current) return current;
        auto fresh = std::make_shared<T>();
        if (std::atomic_compare_exchange_strong(&ptr_, &current, fresh)) return fresh;
        return current;  // another thread created it first
    }

    // Publishes a copy of the record (a default one when there is none) with
    // `change` applied to it, and returns it. `change` may run more than once.
    template <class F>
    std::shared_ptr<T> update(F&& change) {
        std::shared_ptr<T> current = load();
        for (;;) {
            auto next = current ? std::make_shared<T>(*current) : std::make_shared<T>();
            change(*next);
            if (std::atomic_compare_exchange_weak(&ptr_, &current, next)) return next;
        }
    }

    // The same, only when a record exists; false (and nothing created)
    // otherwise.
    template <class F>
    bool updateExisting(F&& change) {
        std::shared_ptr<T> current = load();
        while (current) {
            auto next = std::make_shared<T>(*current);
            change(*next);
            if (std::atomic_compare_exchange_weak(&ptr_, &current, next)) return true;
        }
        return false;
    }

private:
    std::shared_ptr<T> ptr_;
};

}  // namespace kbusiness::device
