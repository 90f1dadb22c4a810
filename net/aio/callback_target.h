#pragma once

#include <memory>
#include <mutex>

#include "net/aio/instance.h"
#include "net/aio/instance_context.h"
#include "net/aio/manager.h"

namespace knet::aio {

// The argument a transport hands libevent for an endpoint's events: the
// endpoint's own address, which is also the key its manager finds the
// context by.
inline void* callbackArg(const Instance* endpoint) { return const_cast<Instance*>(endpoint); }

// What an event callback of an endpoint works on: the context its manager
// holds for the callback argument and the endpoint itself, of the types the
// transport expects, with the endpoint's mutex locked for as long as the
// target lives.
//
// A callback may run after the user dropped or closed the endpoint; the
// target is then empty (false) and the callback has nothing to do. The
// target keeps the endpoint alive while it is locked; when the target goes,
// the mutex is unlocked before that reference is let go, so an endpoint
// whose last reference was the target's is destroyed unlocked.
//
// Threads: made on the runner thread at the start of a callback.
template <class Context, class Endpoint>
class CallbackTarget {
public:
    CallbackTarget(Manager& manager, void* arg) {
        context = std::static_pointer_cast<Context>(
            manager.findContext(static_cast<const Instance*>(arg)));
        if (!context) return;
        owner_ = context->instance.lock();
        endpoint = dynamic_cast<Endpoint*>(owner_.get());
        if (!endpoint) return;
        lock_ = std::unique_lock<std::recursive_mutex>(owner_->mutex());
        live_ = context->state != InstanceContext::kClosed;
    }
    CallbackTarget(const CallbackTarget&) = delete;
    CallbackTarget& operator=(const CallbackTarget&) = delete;

    // Whether the context and the endpoint are there and the endpoint was
    // not closed before its mutex was had.
    explicit operator bool() const { return live_; }

    // Marks the connection failed and reports `code` to the endpoint, which
    // closes it.
    void fail(int code) {
        context->state = InstanceContext::kFailed;
        endpoint->reportError(code, true);
    }

    std::shared_ptr<Context> context;
    Endpoint* endpoint = nullptr;

private:
    // Declared before lock_ so that it goes after the unlock.
    std::shared_ptr<Instance> owner_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool live_ = false;
};

}  // namespace knet::aio
