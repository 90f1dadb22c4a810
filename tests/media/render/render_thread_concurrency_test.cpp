#include "media/render/render_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/log_capture.h"
#include "util/threads/thread_name.h"

namespace {

using kmedia::FrameQueue;
using kutil::threads::Semaphore;

// A render that counts its passes and finishes when told. Like a real
// render it cannot wait while work it was given is undone.
class CountingRender {
public:
    void process() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++passes_;
            pending_ = 0;
            if (queue_) queue_->pop();
            threadName_ = kutil::threads::threadName();
            if (finishNext_) finished_ = true;
        }
        changed_.notify_all();
    }
    bool isFinished() const { return finished_; }
    bool canWait() const { return pending_ == 0 && (!queue_ || queue_->size() == 0); }
    // The queue whose frames the render takes, one per pass.
    void takeFrom(std::shared_ptr<FrameQueue> queue) { queue_ = std::move(queue); }
    // Gives the render work, as posting a command does, and wakes its thread.
    void post() {
        ++pending_;
        wake_->notifyOne();
    }
    int64_t nextWaitTime() const { return waitMs_; }
    void setWakeEvent(std::shared_ptr<Semaphore> event) { wake_ = std::move(event); }

    void finishAtNextPass() {
        std::lock_guard<std::mutex> lock(mutex_);
        finishNext_ = true;
    }
    int passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threadName_;
    }
    // True once more than `count` passes ran; false at the deadline.
    bool waitForPassesAbove(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return passes_ > count; });
    }
    std::shared_ptr<Semaphore> wakeEvent() const { return wake_; }

    std::atomic<int64_t> waitMs_{2147483647};

private:
    std::mutex mutex_;  // guards the fields below and signals changed_
    std::condition_variable changed_;
    int passes_ = 0;
    bool finishNext_ = false;
    std::string threadName_;
    std::atomic<bool> finished_{false};
    std::atomic<int> pending_{0};
    std::shared_ptr<FrameQueue> queue_;  // set before the render is added
    std::shared_ptr<Semaphore> wake_;
};

using Thread = kmedia::render::RenderThread<CountingRender>;

TEST(RenderThread, StartAndStopTwiceOnlyLog) {
    halvo::test::LogCapture log;
    Thread thread("VideoThread");
    thread.stop();
    thread.start();
    thread.start();
    EXPECT_TRUE(thread.isRunning());
    thread.stop();
    thread.stop();
    const std::string text = log.take();
    auto count = [&](const std::string& line) {
        int n = 0;
        for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
        return n;
    };
    EXPECT_EQ(count("VideoThread already running"), 1) << text;
    EXPECT_EQ(count("VideoThread already stopped"), 2) << text;
    EXPECT_EQ(count("VideoThread stopped"), 1) << text;
    // A stopped thread can be started again.
    thread.start();
    EXPECT_TRUE(thread.isRunning());
    thread.stop();
}

TEST(RenderThread, AFrameOrACommandEndsTheOneDayWait) {
    Thread thread("VideoThread");
    auto render = std::make_shared<CountingRender>();
    auto queue = std::make_shared<FrameQueue>(4);
    render->takeFrom(queue);
    thread.addRender(1, queue, render);
    thread.start();
    thread.wake();
    ASSERT_TRUE(render->waitForPassesAbove(0));
    EXPECT_EQ(render->threadName(), "VideoThread");
    EXPECT_EQ(thread.nextWaitTime(), 2147483647);  // capped to one day by the worker
    // A frame written to the queue signals the thread's wake event.
    int before = render->passes();
    EXPECT_EQ(queue->writeSlot() ? 1 : 0, 1);
    queue->push();
    queue->notifyReadable();
    EXPECT_TRUE(render->waitForPassesAbove(before));
    // So does a command posted through the render's wake event.
    before = render->passes();
    render->post();
    EXPECT_TRUE(render->waitForPassesAbove(before));
    thread.stop();  // returns although the worker was in its long wait
}

TEST(RenderThread, AZeroWaitRunsPassAfterPass) {
    Thread thread("VideoThread");
    auto render = std::make_shared<CountingRender>();
    render->waitMs_ = 0;
    thread.addRender(1, std::make_shared<FrameQueue>(4), render);
    thread.start();
    EXPECT_TRUE(render->waitForPassesAbove(5));  // nobody wakes it
    thread.stop();
}

TEST(RenderThread, AFinishedRenderIsReportedOnceAndSkippedAfter) {
    Thread thread("VideoThread");
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<int64_t> handles;
    thread.setFinishedCallback([&](int64_t h) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            handles.push_back(h);
        }
        reported.notify_all();
    });
    auto render = std::make_shared<CountingRender>();
    auto other = std::make_shared<CountingRender>();
    other->waitMs_ = 0;  // keeps passes coming
    thread.addRender(7, std::make_shared<FrameQueue>(4), render);
    thread.addRender(8, std::make_shared<FrameQueue>(4), other);
    thread.start();
    render->finishAtNextPass();
    thread.wake();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(20), [&] { return !handles.empty(); }));
    }
    const int finishedAt = render->passes();
    ASSERT_TRUE(other->waitForPassesAbove(other->passes() + 5));
    thread.stop();
    EXPECT_EQ(handles, std::vector<int64_t>{7});
    EXPECT_EQ(render->passes(), finishedAt);
}

// A handle's render that still plays keeps its place; one that finished
// gives it to the next render of the handle (a window played into again),
// and the removal of a finished render never takes a playing one away.
TEST(RenderThread, TableOperations) {
    Thread thread("AudioThread");
    auto first = std::make_shared<CountingRender>();
    auto second = std::make_shared<CountingRender>();
    auto queue = std::make_shared<FrameQueue>(4);
    thread.addRender(1, queue, first);
    thread.addRender(1, queue, second);  // the playing render stays
    thread.addRender(2, nullptr, second);
    thread.addRender(3, queue, nullptr);
    EXPECT_EQ(thread.renderCount(), 1);
    EXPECT_EQ(thread.findRender(1), first);
    EXPECT_EQ(thread.findRender(2), nullptr);
    EXPECT_FALSE(thread.removeFinishedRender(9));  // absent: nothing changes
    EXPECT_FALSE(thread.removeFinishedRender(1));  // still playing
    EXPECT_EQ(thread.findRender(1), first);

    first->finishAtNextPass();
    first->process();
    ASSERT_TRUE(first->isFinished());
    thread.addRender(1, queue, second);
    EXPECT_EQ(thread.findRender(1), second);
    EXPECT_EQ(thread.renderCount(), 1);
    EXPECT_FALSE(thread.removeFinishedRender(1)) << "the late removal of the first render";
    EXPECT_EQ(thread.findRender(1), second);

    second->finishAtNextPass();
    second->process();
    EXPECT_TRUE(thread.removeFinishedRender(1));
    EXPECT_EQ(thread.renderCount(), 0);
    EXPECT_TRUE(thread.canWait());
    EXPECT_EQ(thread.nextWaitTime(), 2147483647);

    // The plain removal takes a playing render too.
    auto third = std::make_shared<CountingRender>();
    thread.addRender(4, queue, third);
    thread.removeRender(9);  // absent: nothing to take
    EXPECT_EQ(thread.renderCount(), 1);
    thread.removeRender(4);
    EXPECT_EQ(thread.renderCount(), 0);
    EXPECT_EQ(thread.findRender(4), nullptr);
}

// A render removed while the thread runs gets at most the pass already under
// way; the other renders go on.
TEST(RenderThread, ARemovedRenderGetsNoMorePasses) {
    Thread thread("VideoThread");
    auto removed = std::make_shared<CountingRender>();
    auto other = std::make_shared<CountingRender>();
    removed->waitMs_ = 0;
    other->waitMs_ = 0;
    thread.addRender(1, std::make_shared<FrameQueue>(4), removed);
    thread.addRender(2, std::make_shared<FrameQueue>(4), other);
    thread.start();
    ASSERT_TRUE(removed->waitForPassesAbove(2));
    thread.removeRender(1);
    const int atRemoval = removed->passes();
    ASSERT_TRUE(other->waitForPassesAbove(other->passes() + 5));
    thread.stop();
    EXPECT_LE(removed->passes(), atRemoval + 1);
    EXPECT_EQ(thread.renderCount(), 1);
}

}  // namespace
