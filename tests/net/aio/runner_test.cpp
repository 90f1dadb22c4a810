#include "net/aio/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <event2/event.h>

#include "net/aio/runner_pool.h"
#include "net/utils/event_release.h"
#include "tests/support/log_capture.h"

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

// Flags raised on the runner, waited for with a deadline.
struct Ran {
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;
    void raise() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        cond.notify_all();
    }
    bool reaches(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

// A WakeLater only moves its thread's wakes to its end: every task posted
// under it runs, and neither a post from another thread nor a stop waits for
// the held wake.
TEST(RunnerTest, WakesHeldByAThreadDelayNothingElse) {
    enum class While { Nested, WakeNow, OtherThread, Stop };
    const struct {
        While what;
        const char* name;
    } rows[] = {
        {While::Nested, "tasks of nested holds run once the outer one ends"},
        {While::WakeNow, "wakeNow lets the held tasks run while the hold lives"},
        {While::OtherThread, "another thread's post runs while this thread holds the wake"},
        {While::Stop, "a stop while the wake is held ends the runner"},
    };
    RunnerPool threadSupport;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runner runner;
        ASSERT_EQ(runner.start("AIO-hold-0"), nullptr);
        auto ran = std::make_shared<Ran>();
        {
            Runner::WakeLater hold;
            ASSERT_TRUE(runner.post([ran] { ran->raise(); }));
            switch (row.what) {
                case While::Nested: {
                    Runner::WakeLater inner;
                    ASSERT_TRUE(runner.post([ran] { ran->raise(); }));
                    break;
                }
                case While::WakeNow:
                    Runner::WakeLater::wakeNow();
                    EXPECT_TRUE(ran->reaches(1));
                    break;
                case While::OtherThread: {
                    bool posted = false;
                    std::thread other([&] { posted = runner.post([ran] { ran->raise(); }); });
                    other.join();
                    EXPECT_TRUE(posted);
                    // Both tasks: the other thread's wake takes the held one too.
                    EXPECT_TRUE(ran->reaches(2));
                    break;
                }
                case While::Stop: {
                    // A stop left waiting for the held wake would give up
                    // after its deadline and say so.
                    halvo::test::LogCapture log;
                    runner.setStopDeadlineMs(60000);
                    runner.stop();
                    runner.stopThread();
                    EXPECT_EQ(runner.base(), nullptr);
                    EXPECT_EQ(log.take().find("did not stop"), std::string::npos);
                    break;
                }
            }
        }
        if (row.what == While::Nested) EXPECT_TRUE(ran->reaches(2));
        runner.stop();
        runner.stopThread();
    }
}

}  // namespace
