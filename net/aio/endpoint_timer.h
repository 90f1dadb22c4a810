#pragma once

#include <sys/time.h>
#include <cstdint>

#include "net/aio/manager.h"
#include "util/error_holder.h"

struct event;

namespace knet::aio {

class Instance;
class InstanceContext;

// Timers of an endpoint, made on its context's runner and held in a field of
// the context: one-shot ones (read, connect and resend timers of the
// transports) and the repeating keep-alive ticks. Every call runs under the
// endpoint's mutex, which also guards the field.

// `ms` milliseconds as libevent's time-out.
timeval toTimeval(int64_t ms);

// Adds the timer `*timer`, made with the event flags `flags` (EV_PERSIST for
// one that fires every `ms` until taken off), to fire `ms` from now and call
// `onFire` with the endpoint's callback argument; a pending timer starts
// over. Made, failing and freed as armOneShotTimer's.
kutil::ErrorHolder armTimer(InstanceContext& context, event** timer, short flags,
                            Manager::EventCallback onFire, const Instance* endpoint, int64_t ms);

// Adds the one-shot timer `*timer` to fire `ms` from now and call `onFire`
// with the endpoint's callback argument; a pending timer starts over. The
// timer is made on the context's runner when missing (error::kNoRunner
// without one, error::kEventCreate when it cannot be made); one that cannot
// be added is freed (error::kEventAdd). A time-out below 1 means none: the
// timer is freed.
kutil::ErrorHolder armOneShotTimer(InstanceContext& context, event** timer,
                                   Manager::EventCallback onFire, const Instance* endpoint,
                                   int64_t ms);

// Runs the one-shot timer `*timer` as soon as its runner's loop comes round,
// not after a time-out: libevent wakes a loop that sleeps in another thread.
// A pending time-out of the timer is dropped by that run. Made and failing
// as armOneShotTimer's.
kutil::ErrorHolder fireTimerSoon(InstanceContext& context, event** timer,
                                 Manager::EventCallback onFire, const Instance* endpoint);

// Starts the silence timer `*timer` afresh while `watched` (the event that
// receives for the endpoint) is there: it fires after `ms` without a restart.
// Below 1 it is taken off but kept, so a run already dispatched still
// counts. Without `watched` nothing receives and nothing is timed.
kutil::ErrorHolder restartSilenceTimer(InstanceContext& context, const event* watched,
                                       event** timer, Manager::EventCallback onSilence,
                                       const Instance* endpoint, int64_t ms);

// Whether a run of the one-shot `timer` is stale: the timer was freed, or
// added again (or freed and made anew) after this run was dispatched.
bool isStaleTimerRun(event* timer);

}  // namespace knet::aio
