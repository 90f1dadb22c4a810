#include "net/aio/instance_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <event2/event.h>

#include "net/aio/runner.h"
#include "tests/net/aio/fake_transport.h"

namespace {

using halvo::test::FakeEndpoint;
using halvo::test::FakeManager;
using knet::aio::RunnerPool;

void noop(evutil_socket_t, short, void*) {}

class InstanceContextTest : public testing::Test {
protected:
    RunnerPool pool;
    FakeManager manager{pool};
    FakeEndpoint endpoint = FakeEndpoint::make(manager);

    // Arms the context's three timers on its runner, an hour out. A timer
    // that a stop took off is still the context's: it is armed again, not
    // replaced (the context frees only what its fields hold).
    void armTimers() {
        event_base* base = endpoint.context->runner()->base();
        ASSERT_NE(base, nullptr);
        const timeval hour{3600, 0};
        for (event** ev : {&endpoint.context->readRetryTimer, &endpoint.context->keepAliveSendTimer,
                           &endpoint.context->keepAliveRecvTimer}) {
            if (!*ev) *ev = event_new(base, -1, 0, noop, nullptr);
            ASSERT_NE(*ev, nullptr);
            ASSERT_EQ(event_add(*ev, &hour), 0);
        }
    }
    bool anyPending() {
        for (event* ev : {endpoint.context->readRetryTimer, endpoint.context->keepAliveSendTimer,
                          endpoint.context->keepAliveRecvTimer}) {
            if (ev && event_pending(ev, EV_TIMEOUT, nullptr)) return true;
        }
        return false;
    }
};

TEST_F(InstanceContextTest, StopTakesTheTimersOffWithAndWithoutWaiting) {
    armTimers();
    ASSERT_TRUE(anyPending());
    endpoint.context->stop(true);
    EXPECT_FALSE(anyPending());
    // Kept allocated: the context frees them when it goes.
    EXPECT_NE(endpoint.context->readRetryTimer, nullptr);
    armTimers();
    endpoint.context->stop(false);
    EXPECT_FALSE(anyPending());
}

TEST_F(InstanceContextTest, WaitingStopGivesUpOnABusyRunner) {
    armTimers();
    std::atomic<bool> release{false};
    std::promise<void> entered, left;
    ASSERT_TRUE(endpoint.context->runner()->post([&] {
        entered.set_value();
        while (!release) std::this_thread::yield();
        left.set_value();
    }));
    entered.get_future().wait();
    // The runner is stuck in a callback: the stop returns after its
    // deadline, with the timers taken off all the same.
    endpoint.context->stop(true);
    EXPECT_FALSE(anyPending());
    release = true;
    left.get_future().wait();
}

}  // namespace
