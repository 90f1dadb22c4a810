#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/threads/rw_lock.h"

namespace kbusiness::device {

// A capability slot: a shared record with its own reader-writer lock. Every
// read runs under the shared lock, every write under the exclusive lock, so
// a reader sees the old record or the new one, never a partial one.
//
// Threads: any thread may read or write. A callable run under the lock gets
// the slot's pointer, must not keep it, reads plain fields only and takes
// no other lock (so no code ever holds two slot locks at once).
template <class T>
class GuardedPtr {
public:
    GuardedPtr() = default;
    GuardedPtr(const GuardedPtr&) = delete;
    GuardedPtr& operator=(const GuardedPtr&) = delete;

    // Runs `read` on the record under the shared lock; `R{}` (false, 0,
    // empty) when the slot is empty.
    template <class R, class F>
    R readAs(F&& read) const {
        std::shared_lock<kutil::threads::RWLock> guard(lock_);
        if (!value_) return R{};
        return read(static_cast<const std::shared_ptr<T>&>(value_));
    }

    template <class F>
    bool testWith(F&& read) const {
        return readAs<bool>(std::forward<F>(read));
    }
    template <class F>
    int readWith(F&& read) const {
        return readAs<int>(std::forward<F>(read));
    }
    template <class F>
    std::string readStringWith(F&& read) const {
        return readAs<std::string>(std::forward<F>(read));
    }
    template <class F>
    std::vector<std::string> readListWith(F&& read) const {
        return readAs<std::vector<std::string>>(std::forward<F>(read));
    }
    // For a callable that returns a map or set; an empty one when empty.
    template <class F>
    auto readMapWith(F&& read) const {
        using Map = std::decay_t<decltype(read(std::declval<const std::shared_ptr<T>&>()))>;
        return readAs<Map>(std::forward<F>(read));
    }

    // A new shared deep copy of the record, taken under the shared lock;
    // empty when the slot is.
    std::shared_ptr<T> copyShared() const {
        std::shared_lock<kutil::threads::RWLock> guard(lock_);
        return value_ ? std::make_shared<T>(*value_) : std::shared_ptr<T>();
    }

    // A copy of the record; a default-constructed one when the slot is empty.
    T copyValue() const {
        std::shared_lock<kutil::threads::RWLock> guard(lock_);
        return value_ ? *value_ : T();
    }

    bool empty() const {
        std::shared_lock<kutil::threads::RWLock> guard(lock_);
        return !value_;
    }

    // Takes `record` (complete before the call; empty empties the slot) and
    // drops the previous one before the exclusive lock is released. Holders
    // of the previous record keep it unchanged.
    void store(std::shared_ptr<T> record) {
        std::shared_ptr<T> previous;
        {
            std::lock_guard<kutil::threads::RWLock> guard(lock_);
            previous = std::move(value_);
            value_ = std::move(record);
            previous.reset();
        }
    }

    // Under the exclusive lock: creates the record with its defaults when
    // the slot is empty, then runs `change` on it in place (a module-spec
    // conversion that accumulates into the slot's own record).
    template <class F>
    void updateWith(F&& change) {
        std::lock_guard<kutil::threads::RWLock> guard(lock_);
        if (!value_) value_ = std::make_shared<T>();
        change(std::shared_ptr<T>(value_));
    }

    // Under the exclusive lock, assigns a default record to the one held,
    // in place (other holders of the same object see the reset); an empty
    // slot stays empty.
    void resetToDefaults() {
        std::lock_guard<kutil::threads::RWLock> guard(lock_);
        if (value_) *value_ = T();
    }

private:
    mutable kutil::threads::RWLock lock_;
    std::shared_ptr<T> value_;  // guarded by lock_
};

}  // namespace kbusiness::device
