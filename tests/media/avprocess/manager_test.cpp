/*
 * Exercises the manager that owns a processing chain, both when the caller's process() runs the
 * chain and when a task on a thread pool does. In the pooled form, wake() schedules the task, the
 * task queues its notices, and process() on the engine's side hands them to the listener. Scripted
 * processors return chosen result codes, and blockers occupy pool workers so that queueing,
 * refusal and abort happen at known moments. Connecting comes first: until then process() answers
 * -2 and a stop has nothing to wait for.
 */
#include "media/avprocess/manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::Journal;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::pushPicture;
using halvo::test::avprocess::ScriptedAudio;
using halvo::test::avprocess::ScriptedVideo;
using halvo::test::avprocess::waitUntil;
using kmedia::FrameQueue;
using kmedia::avprocess::Manager;
using Strings = std::vector<std::string>;

// Keeps each notice as text in order of arrival, the kind first and then the value, so
// Error::Finished from a manager of kind 0 reads "stopped 0 2". The vector has no lock, which
// suits notices handed out on the test's own thread by process().
struct Listener : Manager::StatusListener {
    Strings calls;
    void onStopped(int32_t kind, Manager::Error e) override {
        calls.push_back("stopped " + std::to_string(kind) + " " + std::to_string(static_cast<int>(e)));
    }
    void onFlushed(int32_t kind) override { calls.push_back("flushed " + std::to_string(kind)); }
    void onProgress(int32_t kind, int32_t p) override {
        calls.push_back("progress " + std::to_string(kind) + " " + std::to_string(p));
    }
};

// Holds a pool worker until released (or a deadline passes).
struct Blocker : kutil::threads::ThreadPoolTask {
    // Fulfilled from inside run(), so waiting on it proves that a worker has taken the task and
    // that it is no longer merely queued. A promise can be set once, so each Blocker is good for a
    // single run.
    std::promise<void> started;
    // Shared, so that several blockers can wait for the same release.
    std::shared_future<void> release;
    explicit Blocker(std::shared_future<void> r) : release(std::move(r)) {}
    int32_t run() override {
        started.set_value();
        release.wait_for(std::chrono::seconds(30));
        return 0;
    }
};

// Walks a synchronous manager, one made with false and no pool, through its edge cases: not
// connected, an empty chain, and a drain.
TEST(ManagerSyncTest, ThePartsRows) {
    halvo::test::LogCapture log;
    Listener listener;
    Manager m(1, &listener, false);
    EXPECT_EQ(m.process(), -2) << "never connected";
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(m.addProcessor(nullptr), -1);
    EXPECT_NE(log.take().find("empty processor"), std::string::npos);

    // An empty chain stops at once, silently.
    m.connect({pcmQueue()}, pcmQueue());
    EXPECT_TRUE(m.isRunning());
    // 2 means the stop is already complete, so the caller has its answer and the listener hears
    // nothing.
    EXPECT_EQ(m.stopUntilFinish(), 2);
    EXPECT_EQ(m.state(), Manager::kStopped);
    EXPECT_TRUE(listener.calls.empty());

    // A drain over AEC and NS: AEC runs dry and leaves, NS is told and follows.
    Journal journal;
    Manager d(1, &listener, false);
    auto input = pcmQueue();
    d.connect({input}, pcmQueue());
    ASSERT_EQ(d.addProcessor(std::make_shared<ScriptedAudio>(0, &journal)), 0);
    ASSERT_EQ(d.addProcessor(std::make_shared<ScriptedAudio>(1, &journal)), 0);
    std::vector<int16_t> s(200, 7);
    pushPcm(*input, s.data(), 200, 8000);
    // With a processor in the chain the stop only begins here: -2 says the end will come later,
    // through process() and the listener.
    EXPECT_EQ(d.stopUntilFinish(), -2);
    EXPECT_EQ(d.state(), Manager::kDraining);
    // A draining chain takes no new members, and the refusal is both returned and logged.
    EXPECT_EQ(d.addProcessor(std::make_shared<ScriptedAudio>(3, &journal)), -1);
    EXPECT_NE(log.take().find("process is to stop not support add new prossor now"), std::string::npos);
    // One call finishes the whole drain. The journal shows the order: processor 0 is told that its
    // input has ended before processor 1 is, so what 0 still holds can reach 1.
    EXPECT_EQ(d.process(), 2);
    EXPECT_EQ(listener.calls, (Strings{"stopped 1 2"}));
    EXPECT_EQ(journal.take(), (Strings{"0 finishInput", "1 finishInput"}));
    EXPECT_EQ(d.state(), Manager::kStopped);
    EXPECT_EQ(d.process(), -2);
}

TEST(ManagerSyncTest, AFailureIsReportedOnceAndStops) {
    Listener listener;
    Manager m(1, &listener, false);
    m.connect({pcmQueue()}, pcmQueue());
    // The script is spent over two calls. The first process() uses up 1 (progress) and -2 (needs
    // input) and returns 0; the second meets -1 and fails.
    m.addProcessor(std::make_shared<ScriptedAudio>(1, nullptr, std::vector<int32_t>{1, -2, -1}));
    EXPECT_EQ(m.process(), 0);
    EXPECT_EQ(listener.calls, (Strings{"progress 1 0"}));
    EXPECT_EQ(m.process(), -1);
    // After the failure the manager no longer runs, so this call answers -2 and adds no second
    // "stopped" notice.
    EXPECT_EQ(m.process(), -2);
    EXPECT_EQ(listener.calls, (Strings{"progress 1 0", "stopped 1 -1"}));
    EXPECT_NE(m.findProcessor(1), nullptr) << "the processors stay";
    EXPECT_EQ(m.findProcessor(0), nullptr);
}

class ManagerAsyncTest : public ::testing::Test {
protected:
    // Delivers the queued notices until `count` have arrived.
    bool deliver(Manager& m, size_t count) {
        // The count is a total since the test began, not a number of new notices: a test that has
        // seen one and expects another passes 2. Each try calls process(), because queued notices
        // reach the listener only when it is called.
        return waitUntil([&] {
            m.process();
            return listener.calls.size() >= count;
        });
    }
    // The task has run and is off the pool.
    static bool settled(Manager& m, int32_t runs) {
        return waitUntil([&] { return m.task()->runCount() >= runs && !m.task()->isScheduled(); });
    }
    // Declared before the pool and therefore destroyed after it, so the listener outlives the
    // worker threads.
    Listener listener;
    kutil::threads::ThreadPool pool{2, 100};
};

// Follows one pooled video manager through its whole life: frames, a flush, a refused removal and
// a drain. The notices are checked by index, so the steps build on each other and cannot be
// reordered.
TEST_F(ManagerAsyncTest, FramesRunThroughTheTaskAndNoticesComeBack) {
    Manager m(0, &listener, true, &pool);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    m.setWakeSemaphore(wake);
    auto in = std::make_shared<FrameQueue>(8);
    auto out = std::make_shared<FrameQueue>(8);
    m.connect({in}, out);
    auto p = std::make_shared<ScriptedVideo>(10, nullptr, std::vector<int32_t>{1});
    // Atomic because the frame callback runs within the pass, on a pool thread, while the test's
    // thread reads the results.
    std::atomic<int> callbacks{0};
    // Asked from inside the first pass, as a frame's listener may ask.
    std::atomic<bool> foundInPass{false};
    m.setFrameCallback([&](kmedia::Frame*) {
        // Only the first callback makes the lookup. findProcessor() must be able to answer here
        // without waiting for the pass to end, since that pass is what is calling it.
        if (callbacks.fetch_add(1) == 0) foundInPass = m.findProcessor(10) == p;
    });
    ASSERT_EQ(m.addProcessor(p), 0);
    for (int i = 0; i < 3; ++i) pushPicture(*in, 64, 32, i * 3600);
    m.wake();
    ASSERT_TRUE(deliver(m, 1));
    EXPECT_EQ(listener.calls[0], "progress 0 0");
    // Wakes again on every try, so the test does not depend on how many frames a single pass
    // carries.
    ASSERT_TRUE(waitUntil([&] {
        m.wake();
        return out->size() == 3;
    }));
    EXPECT_EQ(callbacks.load(), 3);
    EXPECT_EQ(m.findProcessor(10), p);
    EXPECT_TRUE(foundInPass.load()) << "a processor the task has taken is found while the pass that runs it goes on";

    // The async flush runs at the next turn and ends in onFlushed.
    pushPicture(*in, 64, 32, 99999);
    EXPECT_EQ(m.flush(), -2);
    ASSERT_TRUE(deliver(m, 2));
    EXPECT_EQ(listener.calls[1], "flushed 0");
    EXPECT_EQ(in->size(), 0);

    // Video chains refuse removals; a drain ends in Finished, the manager runs on.
    halvo::test::LogCapture log;
    m.removeProcessor(10);
    EXPECT_NE(log.take().find("video process not support remove processor now"), std::string::npos);
    EXPECT_EQ(m.stopUntilFinish(), -2);
    ASSERT_TRUE(deliver(m, 3));
    EXPECT_EQ(listener.calls[2], "stopped 0 2");
    EXPECT_TRUE(m.isRunning());
}

// On the pool a failing pass is no end: every run that fails is told.
TEST_F(ManagerAsyncTest, EveryFailingRunIsReported) {
    Manager m(0, &listener, true, &pool);
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    m.setWakeSemaphore(wake);
    m.connect({std::make_shared<FrameQueue>(8)}, std::make_shared<FrameQueue>(8));
    ASSERT_EQ(m.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr, std::vector<int32_t>{-1, -1})), 0);
    for (int32_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        m.wake();
        // The run must be off the pool before the next wake, because waking a task that is still
        // queued adds no further run and the second failure might never happen.
        ASSERT_TRUE(settled(m, run));
        ASSERT_TRUE(deliver(m, static_cast<size_t>(run)));
    }
    EXPECT_EQ(listener.calls, (Strings{"stopped 0 -1", "stopped 0 -1"}));
    EXPECT_NE(m.findProcessor(10), nullptr) << "the processor stays";
}

// Uses a pool with a single worker, so that while a blocker holds it the manager's task can be
// queued but cannot start.
TEST_F(ManagerAsyncTest, TwoWakesQueueOnceAndAbortEndsTheRuns) {
    kutil::threads::ThreadPool single(1, 100);
    std::promise<void> release;
    auto blocker = std::make_shared<Blocker>(release.get_future().share());
    ASSERT_EQ(single.addTask(blocker), 0);
    // Without this wait the worker might not have taken the blocker yet, and the test would not
    // control when the task runs.
    blocker->started.get_future().wait();

    Manager m(0, &listener, true, &single);
    m.connect({std::make_shared<FrameQueue>(4)}, std::make_shared<FrameQueue>(4));
    auto p = std::make_shared<ScriptedVideo>(11, nullptr);
    m.addProcessor(p);
    m.wake();
    // The task is already waiting behind the blocker, so this wake is absorbed and the count below
    // is 1, not 2.
    m.wake();
    release.set_value();
    ASSERT_TRUE(settled(m, 1));
    EXPECT_EQ(m.task()->runCount(), 1);

    // Aborted while queued: the pool never runs it again.
    std::promise<void> release2;
    auto blocker2 = std::make_shared<Blocker>(release2.get_future().share());
    ASSERT_EQ(single.addTask(blocker2), 0);
    blocker2->started.get_future().wait();
    // Queues a second run behind the new blocker, which abort() then has to cancel before it
    // starts.
    m.wake();
    EXPECT_EQ(m.abort(), 0);
    EXPECT_FALSE(m.isRunning());
    release2.set_value();
    ASSERT_TRUE(waitUntil([&] { return !m.task()->isScheduled(); }));
    // A wake after the abort must not bring the task back either; the count stays at the 1 from
    // before.
    m.wake();
    ASSERT_TRUE(waitUntil([&] { return !m.task()->isScheduled(); }));
    EXPECT_EQ(m.task()->runCount(), 1);
}

// A chain that is not running has nothing to drain, and process() hands
// out no notice while the manager is not running: a stop answered "later"
// would never be answered, so it is answered at once.
TEST_F(ManagerAsyncTest, AStopOfAChainThatIsNotRunningEndsAtOnce) {
    struct Row {
        const char* name;
        std::function<void(Manager&)> setup;
    };
    const Row rows[] = {
        {"never connected", [](Manager&) {}},
        {"never connected, a processor added",
         [](Manager& m) { ASSERT_EQ(m.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr)), 0); }},
        {"aborted",
         [](Manager& m) {
             m.connect({std::make_shared<FrameQueue>(4)}, std::make_shared<FrameQueue>(4));
             ASSERT_EQ(m.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr)), 0);
             m.abort();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A listener and a manager for each row, so a notice from one case cannot be mistaken for
        // another's.
        Listener rowListener;
        Manager m(0, &rowListener, true, &pool);
        row.setup(m);
        // An ASSERT inside a setup lambda leaves only that lambda, so the state the row depends on
        // is checked here as well.
        ASSERT_FALSE(m.isRunning());
        EXPECT_EQ(m.stopUntilFinish(), 2);
        EXPECT_EQ(m.state(), Manager::kStopped);
        // Waits for a task the setup may have scheduled, so that anything it had to say would be
        // queued before process() looks.
        ASSERT_TRUE(waitUntil([&] { return !m.task()->isScheduled(); }));
        m.process();
        EXPECT_TRUE(rowListener.calls.empty()) << "the end was the answer; no notice follows";
    }
}

// A pool that refuses the task leaves it unscheduled, so the next wake
// tries again and the chain runs.
TEST_F(ManagerAsyncTest, ARefusedScheduleIsRetried) {
    // One worker and room for one waiting task: the first blocker takes the worker, the second
    // fills the queue, and the manager's task is the one too many.
    kutil::threads::ThreadPool tiny(1, 1);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto running = std::make_shared<Blocker>(released);
    auto waiting = std::make_shared<Blocker>(released);
    ASSERT_EQ(tiny.addTask(running), 0);
    // The first blocker must have left the queue for the worker, or the second would find the only
    // place taken.
    running->started.get_future().wait();
    ASSERT_EQ(tiny.addTask(waiting), 0);

    Manager m(0, &listener, true, &tiny);
    auto in = std::make_shared<FrameQueue>(4);
    auto out = std::make_shared<FrameQueue>(4);
    m.connect({in}, out);
    auto p = std::make_shared<ScriptedVideo>(10, nullptr);
    ASSERT_EQ(m.addProcessor(p), 0);
    EXPECT_FALSE(m.task()->isScheduled()) << "the full pool refused it";
    release.set_value();
    auto waitingStarted = waiting->started.get_future();
    // Once the second blocker has started, the queue's one place is free again and a new wake can
    // succeed.
    waitingStarted.wait();
    pushPicture(*in, 32, 16, 0);
    ASSERT_TRUE(waitUntil([&] {
        m.wake();
        return out->size() == 1;
    }));
    EXPECT_EQ(p->produced.load(), 1);
}

// Notices the engine does not fetch: progress may be lost, the terminal
// ones still arrive.
TEST_F(ManagerAsyncTest, AFullMessageQueueLosesProgressButNotTheEnd) {
    Manager m(0, &listener, true, &pool);
    m.connect({std::make_shared<FrameQueue>(4)}, std::make_shared<FrameQueue>(4));
    halvo::test::LogCapture log;
    // The task's callbacks are called directly, in place of a pass on the pool, and process() is
    // held back so that nothing empties the queue meanwhile.
    const auto& callbacks = m.task()->callbacks;
    // The queue holds 32 notices: progress 0 to 31 fit and progress 32 is lost.
    for (int i = 0; i < 33; ++i) callbacks.progress(i);
    callbacks.stopped(Manager::Error::Finished);
    callbacks.flushed();
    const std::string lines = log.take();
    EXPECT_NE(lines.find("enqueue task update progress failed"), std::string::npos);
    EXPECT_NE(lines.find("enqueue task stopped failed"), std::string::npos);
    EXPECT_NE(lines.find("enqueue task flushed failed"), std::string::npos);
    EXPECT_EQ(m.process(), 0);
    // 32 progress notices and the two terminal ones. Those two failed to enqueue as well, as the
    // log shows, but they are still delivered, after the queued ones.
    ASSERT_EQ(listener.calls.size(), 34u);
    EXPECT_EQ(listener.calls[31], "progress 0 31");
    // The flush is told before the stop although the stop was raised first, so the end of the
    // chain stays the last word.
    EXPECT_EQ(listener.calls[32], "flushed 0");
    EXPECT_EQ(listener.calls[33], "stopped 0 2");
    m.process();
    EXPECT_EQ(listener.calls.size(), 34u) << "each notice once";
}

}  // namespace
