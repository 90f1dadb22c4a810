#include "util/threads/rw_lock.h"

namespace kutil::threads {

void RWLock::lockShared() { mutex_.lock_shared(); }

void RWLock::unlockShared() { mutex_.unlock_shared(); }

void RWLock::lock() { mutex_.lock(); }

void RWLock::unlock() { mutex_.unlock(); }

}  // namespace kutil::threads
