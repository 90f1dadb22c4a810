#include "net/aio/tcp_context.h"

#include <memory>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>

#include "net/aio/aio_error.h"
#include "net/aio/runner.h"
#include "net/utils/event_release.h"

namespace knet::aio {

namespace {

// What a connection's context leaves for its runner to free when it goes on
// another thread.
struct RunnerLeftovers {
    bufferevent* bev = nullptr;
    event* connectTimer = nullptr;
    event* dnsTimer = nullptr;
    ~RunnerLeftovers() {
        utils::freeBufferEvent(&bev);
        utils::freeEventDeferred(&connectTimer);
        utils::freeEventDeferred(&dnsTimer);
    }
};

}  // namespace

TCPContext::TCPContext() = default;

TCPContext::~TCPContext() {
    if (bev && !listener) handOverToRunner();
    if (listener) handListenerToRunner();
    utils::freeBufferEvent(&bev);
    utils::freeListener(&listener);
    utils::freeEventDeferred(&connectTimer);
    utils::freeEventDeferred(&dnsTimer);
}

CountResult TCPContext::read(char* buffer, int size) {
    lastOffer = 0;
    if (!bev) return CountResult::fail(error::kReadBuffer);
    if (size <= 0) return CountResult::ok(0);
    const ev_ssize_t n = evbuffer_copyout(bufferevent_get_input(bev), buffer, static_cast<size_t>(size));
    if (n < 0) return CountResult::fail(error::kReadBuffer);
    lastOffer = static_cast<int32_t>(n);
    return CountResult::ok(lastOffer);
}

void TCPContext::handOverToRunner() {
    Runner* r = runner();
    if (!r || r->isCurrentThread()) return;
    // Freed from here, the bufferevent's socket events and the timers'
    // finalizers would each wake the runner while this thread holds the
    // base's lock, and the woken runner would block on it (three wakes for
    // one close, just before the next connect asks for the runner). Freed
    // in one task on the runner, they wake it once.
    //
    // Nothing of this endpoint runs from here on: its callbacks go at once
    // (this takes the bufferevent's lock only) and the timers are taken off
    // (taking off a timer does not wake the loop). The socket closes when
    // the task runs, two turns of the runner's loop after it arrives: its
    // close costs the runner tens of microseconds, and a connect handed
    // over with it (the next pipe's) gets its "connected" out first.
    bufferevent_setcb(bev, nullptr, nullptr, nullptr, nullptr);
    auto left = std::make_shared<RunnerLeftovers>();
    left->bev = bev;
    bev = nullptr;
    if (connectTimer) event_del_noblock(connectTimer);
    if (dnsTimer) event_del_noblock(dnsTimer);
    left->connectTimer = connectTimer;
    connectTimer = nullptr;
    left->dnsTimer = dnsTimer;
    dnsTimer = nullptr;
    // The task holds the only reference, so the runner frees them. A runner
    // that no longer takes tasks drops the task here, and they are freed
    // here; one that ends before running it frees them while its base is
    // there.
    r->postLate([left = std::move(left)]() mutable { left.reset(); });
}

void TCPContext::handListenerToRunner() {
    Runner* r = runner();
    if (!listener || !r || r->isCurrentThread()) return;
    // Freed from here, the listener would take its lock and then wait for
    // its accept callback to end, while the runner, about to run that
    // callback, waits for the same lock. Without a callback the listener
    // closes what it still accepts, and the runner frees it.
    evconnlistener_set_cb(listener, nullptr, nullptr);
    std::shared_ptr<evconnlistener> left(listener, [](evconnlistener* l) { evconnlistener_free(l); });
    listener = nullptr;
    r->postLate([left = std::move(left)]() mutable { left.reset(); });
}

void TCPContext::removeEvents() {
    InstanceContext::removeEvents();
    if (bev) bufferevent_disable(bev, EV_READ | EV_WRITE);
    utils::deleteEventNoBlock(&connectTimer);
    utils::deleteEventNoBlock(&dnsTimer);
}

}  // namespace knet::aio
