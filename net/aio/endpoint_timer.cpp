/*
 * Creates, arms, fires and stops libevent timers held in an event pointer of the caller, where
 * null means that no timer exists yet. The arming and firing calls go through makeTimer, which
 * builds the event on the runner's base on first need. An event that already exists keeps the
 * flags and callback it was made with, whatever a later call passes. Success is a null error.
 */
#include "net/aio/endpoint_timer.h"

#include <event2/event.h>

#include "net/aio/aio_error.h"
#include "net/aio/callback_target.h"
#include "net/aio/instance_context.h"
#include "net/aio/runner.h"
#include "net/utils/event_release.h"

namespace knet::aio {

namespace {

// The timer on the context's runner, when it is not there yet.
kutil::ErrorHolder makeTimer(InstanceContext& context, event** timer, short flags,
                             Manager::EventCallback onFire, const Instance* endpoint) {
    if (*timer) return nullptr;
    Runner* runner = context.runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    *timer = event_new(base, -1, flags, onFire, callbackArg(endpoint));
    if (!*timer) return kutil::makeError(error::kEventCreate);
    return nullptr;
}

}  // namespace

// 1500 ms becomes 1 s and 500000 µs; tv_usec stays below one million, as a timeval requires.
timeval toTimeval(int64_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

kutil::ErrorHolder armOneShotTimer(InstanceContext& context, event** timer,
                                   Manager::EventCallback onFire, const Instance* endpoint,
                                   int64_t ms) {
    return armTimer(context, timer, 0, onFire, endpoint, ms);
}

kutil::ErrorHolder armTimer(InstanceContext& context, event** timer, short flags,
                            Manager::EventCallback onFire, const Instance* endpoint, int64_t ms) {
    if (ms < 1) {
        utils::freeEventDeferred(timer);
        return nullptr;
    }
    if (auto e = makeTimer(context, timer, flags, onFire, endpoint)) return e;
    const timeval tv = toTimeval(ms);
    // Adding a pending event replaces its time-out, which is how a running timer starts over.
    if (event_add(*timer, &tv) != 0) {
        utils::freeEventDeferred(timer);
        return kutil::makeError(error::kEventAdd);
    }
    return nullptr;
}

kutil::ErrorHolder fireTimerSoon(InstanceContext& context, event** timer,
                                 Manager::EventCallback onFire, const Instance* endpoint) {
    // A timer made here is not added, since event_active can run an event that is not pending.
    if (auto e = makeTimer(context, timer, 0, onFire, endpoint)) return e;
    // A one-shot event leaves its pending time-out when it runs.
    event_active(*timer, EV_TIMEOUT, 1);
    return nullptr;
}

kutil::ErrorHolder restartSilenceTimer(InstanceContext& context, const event* watched,
                                       event** timer, Manager::EventCallback onSilence,
                                       const Instance* endpoint, int64_t ms) {
    if (!watched) return nullptr;
    if (ms < 1) {
        utils::deleteEventNoBlock(timer);
        return nullptr;
    }
    return armOneShotTimer(context, timer, onSilence, endpoint, ms);
}

// libevent takes a one-shot timer's time-out off before calling its callback. One that is pending
// during the callback was therefore set afterwards.
bool isStaleTimerRun(event* timer) { return !timer || event_pending(timer, EV_TIMEOUT, nullptr); }

}  // namespace knet::aio
