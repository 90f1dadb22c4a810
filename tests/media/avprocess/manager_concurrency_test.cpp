#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "media/avprocess/manager.h"
#include "media/avprocess/video_pixel_format_convert.h"
#include "media/avprocess/video_scale.h"
#include "tests/media/avprocess/processing_support.h"

namespace {

using halvo::test::avprocess::pushPicture;
using halvo::test::avprocess::waitUntil;
using kmedia::FrameQueue;
using kmedia::avprocess::Manager;

struct Listener : Manager::StatusListener {
    std::atomic<int> flushed{0};
    std::atomic<int> stopped{0};
    void onStopped(int32_t, Manager::Error) override { stopped.fetch_add(1); }
    void onFlushed(int32_t) override { flushed.fetch_add(1); }
    void onProgress(int32_t, int32_t) override {}
};

// Scales, and tells when a pass is inside it.
struct Watched : kmedia::avprocess::VideoScale {
    Watched() : VideoScale(32, 16) {}
    int32_t process() override {
        entered.store(true);
        return VideoScale::process();
    }
    std::atomic<bool> entered{false};
};

// A decoder thread feeds a video chain on the pool while the engine's
// thread wakes it, adds a processor, connects it again, flushes, and aborts
// in mid-pass; a
// render thread takes the output.
TEST(ManagerConcurrencyTest, WakesAddsFlushesAndAnAbortMidPass) {
    kutil::threads::ThreadPool pool(3, 1000);
    Listener listener;
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto in = std::make_shared<FrameQueue>(16);
    auto out = std::make_shared<FrameQueue>(16);
    auto room = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    in->setWriteEvent(room);
    Manager m(0, &listener, true, &pool);
    m.setWakeSemaphore(wake);
    m.connect({in}, out);
    auto scale = std::make_shared<Watched>();
    ASSERT_EQ(m.addProcessor(scale), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::atomic<int> rendered{0};
    std::thread decoder([&] {
        for (int i = 0; !stop.load(); ++i) {
            while (!stop.load() && !pushPicture(*in, 64, 32, i * 3600)) {
                std::unique_lock<std::mutex> lock(room->mutex);
                room->cond.wait_for(lock, std::chrono::milliseconds(5));
            }
            pushed.fetch_add(1);
            wake->notifyOne();
        }
    });
    std::thread render([&] {
        while (!stop.load()) {
            if (out->front()) {
                out->pop();
                rendered.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    auto engineTurn = [&] {
        {
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(5));
        }
        m.wake();
        m.process();
    };
    ASSERT_TRUE(waitUntil([&] {
        engineTurn();
        return rendered.load() >= 20;
    }));
    ASSERT_EQ(m.addProcessor(std::make_shared<kmedia::avprocess::VideoPixelFormatConvert>(10)), 0);
    // Connecting a running chain again: the task takes it between passes.
    m.connect({in}, out);
    const int before = rendered.load();
    ASSERT_TRUE(waitUntil([&] {
        engineTurn();
        return rendered.load() >= before + 20;
    }));
    EXPECT_EQ(m.flush(), -2);
    ASSERT_TRUE(waitUntil([&] {
        engineTurn();
        return listener.flushed.load() == 1;
    }));
    scale->entered.store(false);
    ASSERT_TRUE(waitUntil([&] {
        m.wake();
        return scale->entered.load();
    }));
    EXPECT_EQ(m.abort(), 0);
    ASSERT_TRUE(waitUntil([&] { return !m.task()->isScheduled(); }));
    const int runs = m.task()->runCount();
    for (int i = 0; i < 5; ++i) {
        m.wake();
        m.process();
    }
    ASSERT_TRUE(waitUntil([&] { return !m.task()->isScheduled(); }));
    EXPECT_EQ(m.task()->runCount(), runs) << "no run after the abort";
    stop.store(true);
    decoder.join();
    render.join();
    EXPECT_FALSE(m.isRunning());
    EXPECT_EQ(listener.stopped.load(), 0);
}

// Holds the pass that runs it until released (or a deadline passes).
struct Held : kmedia::avprocess::VideoScale {
    explicit Held(std::shared_future<void> r) : VideoScale(32, 16), release(std::move(r)) {}
    int32_t process() override {
        entered.store(true);
        release.wait_for(std::chrono::seconds(30));
        return VideoScale::process();
    }
    std::shared_future<void> release;
    std::atomic<bool> entered{false};
};

// The engine lets its manager go while a pass is on the pool with a flush
// asked for: the flush is done by the next pass, after the manager and its
// queue are gone, and its notice reaches no one.
TEST(ManagerConcurrencyTest, ANoticeAfterTheManagerIsGoneIsDropped) {
    kutil::threads::ThreadPool pool(2, 1000);
    Listener listener;
    std::promise<void> release;
    auto held = std::make_shared<Held>(release.get_future().share());
    auto in = std::make_shared<FrameQueue>(16);
    auto out = std::make_shared<FrameQueue>(16);
    auto m = std::make_unique<Manager>(0, &listener, true, &pool);
    m->connect({in}, out);
    ASSERT_EQ(m->addProcessor(held), 0);
    ASSERT_TRUE(pushPicture(*in, 64, 32, 0));
    ASSERT_TRUE(waitUntil([&] {
        m->wake();
        m->process();
        return held->entered.load();
    }));
    EXPECT_EQ(m->flush(), -2);
    const std::shared_ptr<Manager::Task> task = m->task();
    const int32_t runs = task->runCount();
    m.reset();
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return task->runCount() > runs && !task->isScheduled(); }))
        << "the flush asked for is done by a further pass";
    EXPECT_EQ(listener.flushed.load(), 0);
    EXPECT_EQ(listener.stopped.load(), 0);
}

}  // namespace
