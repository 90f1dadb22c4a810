#include "net/aio/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>

#include <event2/event.h>

#include "net/aio/runner_pool.h"
#include "net/utils/event_release.h"
#include "tests/support/loader_hold.h"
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
        if (row.what == While::Nested) {
            EXPECT_TRUE(ran->reaches(2));
        }
        runner.stop();
        runner.stopThread();
    }
}

// A thread's first post under a WakeLater must not wait for a library that
// another thread is loading: the program loads the GL driver on a thread of
// its own as it starts (tens of milliseconds under the loader's lock), and
// the login's first request was held back for the whole load.
TEST(RunnerTest, AThreadsFirstHeldPostWaitsForNoLibraryLoad) {
    RunnerPool threadSupport;
    Runner runner;
    ASSERT_EQ(runner.start("AIO-load-0"), nullptr);
    // Made before the load: a thread's start waits for the loader too.
    auto ran = std::make_shared<Ran>();
    std::mutex mutex;
    std::condition_variable cond;
    bool go = false;
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait(lock, [&] { return go; });
        }
        Runner::WakeLater hold;
        posted = runner.post([ran] { ran->raise(); });
    });
    halvo::test::LoaderHold load;
    const bool holding = load.start();
    EXPECT_TRUE(holding) << load.failure();
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    cond.notify_all();
    // Reached while the load still holds the loader's lock.
    EXPECT_TRUE(ran->reaches(1));
    load.release();
    poster.join();
    EXPECT_TRUE(posted);
    runner.stop();
    runner.stopThread();
}

// What the runner thread did, in order, waited for with a deadline.
struct Steps {
    std::mutex mutex;
    std::condition_variable cond;
    std::string done;
    void add(char step) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done += step;
        }
        cond.notify_all();
    }
    std::string reach(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, std::chrono::seconds(10), [&] { return done.size() >= n; });
        return done;
    }
};

// A one-shot timer's callback: records its step and frees the timer, on the
// runner thread, while the base is there.
void addStep(evutil_socket_t, short, void* arg) {
    auto* timer = static_cast<std::pair<Steps*, event*>*>(arg);
    knet::utils::freeEvent(&timer->second);
    timer->first->add('E');
}

// A late task waits for what is posted beside it and for the events that
// brings (a connect posted beside a close gets its "connected" first), yet
// runs without anything else happening on the runner.
TEST(RunnerTest, LateTasksComeAfterWhatIsPostedBesideThem) {
    enum class Beside { Nothing, Task, TaskWithEvent, LaterFromAnotherThread };
    const struct {
        Beside beside;
        const char* name;
        const char* order;
    } rows[] = {
        {Beside::Nothing, "a late task alone runs", "L"},
        {Beside::Task, "a task posted after it runs first", "TL"},
        {Beside::TaskWithEvent, "the event the task arms runs first too", "TEL"},
        {Beside::LaterFromAnotherThread, "a post from another thread meanwhile runs first", "OL"},
    };
    RunnerPool threadSupport;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runner runner;
        ASSERT_EQ(runner.start("AIO-late-0"), nullptr);
        Steps steps;
        std::pair<Steps*, event*> timer{&steps, nullptr};
        {
            Runner::WakeLater hold;
            ASSERT_TRUE(runner.postLate([&steps] { steps.add('L'); }));
            switch (row.beside) {
                case Beside::Nothing:
                    break;
                case Beside::Task:
                    ASSERT_TRUE(runner.post([&steps] { steps.add('T'); }));
                    break;
                case Beside::TaskWithEvent:
                    ASSERT_TRUE(runner.post([&steps, &timer, base = runner.base()] {
                        steps.add('T');
                        timer.second = event_new(base, -1, 0, &addStep, &timer);
                        const timeval now{0, 0};
                        if (timer.second) event_add(timer.second, &now);
                    }));
                    break;
                case Beside::LaterFromAnotherThread: {
                    bool posted = false;
                    std::thread other([&] { posted = runner.post([&steps] { steps.add('O'); }); });
                    other.join();
                    EXPECT_TRUE(posted);
                    break;
                }
            }
        }
        EXPECT_EQ(steps.reach(std::string(row.order).size()), row.order);
        runner.stop();
        runner.stopThread();
    }
}

// A timer armed on a runner's base that, as it goes, also reads the base
// in this (instrumented) code: the event library's own reads of a freed
// base are not seen by the address sanitizer.
struct BaseReadingTimer : ArmedTimer {
    explicit BaseReadingTimer(event_base* b) : ArmedTimer(b), base(b) {}
    ~BaseReadingTimer() {
        const volatile char* first = reinterpret_cast<const volatile char*>(base);
        static_cast<void>(*first);
    }
    event_base* base;
};

// A late task the runner took but had not run when it stopped may hold the
// last reference to something with events on its base: it goes while the
// base is still there (the address sanitizer sees a late free).
TEST(RunnerTest, LateTasksLeftAtTheStopGoBeforeTheBase) {
    RunnerPool threadSupport;
    Runner runner;
    ASSERT_EQ(runner.start("AIO-late-0"), nullptr);
    auto timer = std::make_shared<BaseReadingTimer>(runner.base());
    ASSERT_NE(timer->ev, nullptr);
    Steps steps;
    // On the runner thread: the late task is taken, then the loop is paused
    // before its turns come.
    ASSERT_TRUE(runner.post([&runner, &steps, timer]() mutable {
        runner.postLate([timer] {});
        timer.reset();
        runner.post([&runner, &steps] {
            runner.pause();
            steps.add('P');
        });
    }));
    timer.reset();
    EXPECT_EQ(steps.reach(1), "P");
    runner.stop();
    runner.stopThread();
    EXPECT_EQ(runner.base(), nullptr);
}

// Without a clock of its own a runner takes the monotonic clock: the last
// endpoint gone, it counts as idle from the moment of the release.
TEST(RunnerTest, ReleasingTheLastEndpointMarksItIdleFromNow) {
    Runner runner;
    const int64_t before = knet::aio::monotonicMs();
    EXPECT_EQ(runner.releaseInstance(), 0);
    const int64_t after = knet::aio::monotonicMs();
    EXPECT_GE(runner.idleSince(), before);
    EXPECT_LE(runner.idleSince(), after);
}

}  // namespace
