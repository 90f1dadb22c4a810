#include "net/aio/runner.h"

#include <gtest/gtest.h>

#include <memory>

#include <event2/event.h>

#include "net/aio/runner_pool.h"
#include "net/utils/event_release.h"

namespace {

using knet::aio::Runner;
using knet::aio::RunnerPool;

void never(evutil_socket_t, short, void*) {}

// A timer armed on a runner's base, freed when the holder goes, as a
// transport context frees its timers.
struct ArmedTimer {
    explicit ArmedTimer(event_base* base) : ev(event_new(base, -1, 0, &never, nullptr)) {
        const timeval hour{3600, 0};
        if (ev) event_add(ev, &hour);
    }
    ~ArmedTimer() { knet::utils::freeEventDeferred(&ev); }
    event* ev;
};

// A task still queued when its runner stops may hold the last reference to
// something with events on the runner's base; it must go while the base is
// still there (the address sanitizer sees the late free).
TEST(RunnerTest, TasksLeftQueuedAtTheStopGoBeforeTheBase) {
    for (const bool throughPool : {false, true}) {
        SCOPED_TRACE(throughPool ? "runner of a pool that goes" : "runner stopped by hand");
        auto owner = std::make_unique<RunnerPool>();  // also brings up the thread support
        Runner own;
        Runner* runner = &own;
        if (throughPool) {
            ASSERT_EQ(owner->assignRunner({"signal", 64}), 0);
            runner = owner->getRunner("signal", 0);
        } else {
            ASSERT_EQ(own.start("AIO-queue-0"), nullptr);
        }
        ASSERT_NE(runner->base(), nullptr);
        auto timer = std::make_shared<ArmedTimer>(runner->base());
        ASSERT_NE(timer->ev, nullptr);
        // Paused, the runner keeps the task queued until it is stopped.
        runner->pause();
        ASSERT_TRUE(runner->post([timer] {}));
        timer.reset();
        if (throughPool) {
            owner.reset();
        } else {
            own.stop();
            own.stopThread();
            EXPECT_EQ(own.base(), nullptr);
        }
    }
}

}  // namespace
