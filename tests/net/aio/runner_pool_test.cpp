/*
 * Checks how the pool fills, stops, restarts, pauses and destroys its runners, and how a single
 * runner starts and stops. The pool tests drive idle time through a hand-moved clock, so stopping
 * depends on placements and clock steps, not on real waiting. The runner tests post tasks and wait
 * on promises to learn what the runner's thread did. Two tests need a process of their own: one
 * starves it of address space, the other looks at what is logged while it exits.
 */
#include "net/aio/runner_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "net/aio/aio_error.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace {

using knet::aio::Runner;
using knet::aio::RunnerOptions;
using knet::aio::RunnerPool;

// A clock the test moves by hand.
struct TestClock {
    std::atomic<int64_t> now{1000};
    knet::aio::MonotonicClock fn() {
        // The returned function points back at this object, so the clock must outlive the pool
        // that calls it.
        return [this] { return now.load(); };
    }
};

// The name of the thread that runs tasks of `runner`; empty when the task
// did not run (a generous safety limit, not a timing check).
std::string threadNameOf(Runner* runner) {
    // Shared with the task, because after a timeout this function returns while the task may still
    // run and set the value.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    if (!runner->post([promise] { promise->set_value(kutil::threads::threadName()); })) return {};
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    return future.get();
}

class RunnerPoolTest : public testing::Test {
protected:
    // Declared before the pool, so it is built first and destroyed last; the pool's clock function
    // reads it.
    TestClock clock;
    RunnerPool pool{clock.fn()};

    void place(const RunnerOptions& options, int times) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with fewer
        // placements.
        for (int i = 0; i < times; ++i) ASSERT_GE(pool.assignRunner(options), 0);
    }
    int32_t stateOf(const std::string& group, int64_t index) {
        auto s = pool.status(group, index);
        return s ? s->state : -1;
    }
};

TEST_F(RunnerPoolTest, FillsRunnersFirstFitAndNamesTheirThreads) {
    const RunnerOptions signal{"signal", 64};
    EXPECT_EQ(pool.assignRunner(signal), 0);
    EXPECT_EQ(threadNameOf(pool.getRunner("signal", 0)), "AIO-signal-0");
    // With the one placed above this makes 64, exactly the limit, so the group must still have a
    // single runner.
    place(signal, 63);
    EXPECT_EQ(pool.runnerCount("signal"), 1u);
    // The 65th endpoint of the group, none released, goes to a new runner.
    EXPECT_EQ(pool.assignRunner(signal), 1);
    EXPECT_EQ(threadNameOf(pool.getRunner("signal", 1)), "AIO-signal-1");
    EXPECT_EQ(pool.status("signal", 0)->instanceCount, 64);
    EXPECT_EQ(pool.status("signal", 1)->instanceCount, 1);
    EXPECT_EQ(pool.status("signal", 1)->name, "AIO-signal-1");

    // A slot freed on runner 0 wins over the newer runner 1.
    pool.releaseRunner("signal", 0);
    EXPECT_EQ(pool.assignRunner(signal), 0);
    // The placement before refilled runner 0 to 64, so this one passes it over and goes to runner
    // 1.
    EXPECT_EQ(pool.assignRunner(signal), 1);
}

TEST_F(RunnerPoolTest, GroupsAreSeparate) {
    place({"signal", 2}, 2);
    EXPECT_EQ(pool.assignRunner({"stream", 2}), 0);
    EXPECT_EQ(threadNameOf(pool.getRunner("stream", 0)), "AIO-stream-0");
}

TEST_F(RunnerPoolTest, UnknownGroupOrIndexHasNoRunner) {
    // A limit of one gives each placement its own runner, so five placements yield indexes 0 to 4.
    place({"signal", 1}, 5);
    EXPECT_EQ(pool.runnerCount("signal"), 5u);
    EXPECT_NE(pool.getRunner("signal", 4), nullptr);
    EXPECT_EQ(pool.getRunner("signal", 5), nullptr);
    EXPECT_EQ(pool.getRunner("signal", -1), nullptr);
    EXPECT_EQ(pool.getRunner("none", 0), nullptr);
    // Releasing what does not exist changes nothing.
    pool.releaseRunner("none", 0);
    pool.releaseRunner("signal", 9);
    EXPECT_EQ(pool.status("signal", 4)->instanceCount, 1);
}

TEST_F(RunnerPoolTest, IdleRunnerAfterTheChosenOneStopsAtTheNextPlacements) {
    const RunnerOptions stream{"stream", 2};
    place(stream, 3);  // runner 0 full, runner 1 carries one
    pool.releaseRunner("stream", 1);
    // The release took the count to zero, and that moment on the pool's clock is where idle time
    // starts.
    EXPECT_EQ(pool.status("stream", 1)->idleSince, clock.now.load());
    pool.releaseRunner("stream", 0);

    // Exactly at the limit: not idle long enough.
    clock.now += RunnerPool::kIdleStopMs;
    EXPECT_EQ(pool.assignRunner(stream), 0);
    EXPECT_EQ(stateOf("stream", 1), Runner::kRunning);
    // Runner 0 drops from two endpoints to one, so the next placement has room there and again
    // chooses it over the idle runner 1.
    pool.releaseRunner("stream", 0);

    clock.now += 1;
    EXPECT_EQ(pool.assignRunner(stream), 0);
    // Now idle for kIdleStopMs + 1, runner 1 is told to stop during the placement on runner 0.
    // Stopping takes two placements: this one only marks it, and its base stays until the next.
    EXPECT_EQ(stateOf("stream", 1), Runner::kToStop);
    EXPECT_NE(pool.getRunner("stream", 1)->base(), nullptr);

    // The next placement of the group joins its thread and frees its bases.
    pool.releaseRunner("stream", 0);
    EXPECT_EQ(pool.assignRunner(stream), 0);
    EXPECT_EQ(stateOf("stream", 1), Runner::kStopped);
    EXPECT_EQ(pool.getRunner("stream", 1)->base(), nullptr);

    // It is started again once it becomes the candidate.
    EXPECT_EQ(pool.assignRunner(stream), 1);
    // Runner 0 was back at its two endpoints, so first fit reached the stopped runner 1 and the
    // placement started it under its old index and name.
    EXPECT_EQ(stateOf("stream", 1), Runner::kRunning);
    EXPECT_EQ(threadNameOf(pool.getRunner("stream", 1)), "AIO-stream-1");
}

TEST_F(RunnerPoolTest, RunnerThatCarriesEndpointsIsNeverStopped) {
    const RunnerOptions stream{"stream", 1};
    place(stream, 2);
    pool.releaseRunner("stream", 0);
    // Far beyond the idle limit, so only the endpoint count can be what keeps runner 1 running.
    clock.now += RunnerPool::kIdleStopMs * 10;
    // Runner 0 is the candidate, and runner 1 still carries its endpoint.
    EXPECT_EQ(pool.assignRunner(stream), 0);
    EXPECT_EQ(stateOf("stream", 1), Runner::kRunning);
}

// One row: the two addresses handed in and the pair expected back.
struct DnsCase {
    const char* name;
    const char* ip1;
    const char* ip2;
    const char* want1;
    const char* want2;
};

class DnsServersTest : public RunnerPoolTest, public testing::WithParamInterface<DnsCase> {};

TEST_P(DnsServersTest, KeepsOnlyUsableAddresses) {
    const DnsCase& c = GetParam();
    // Usable addresses keep their order but close up: when the first is rejected, the second takes
    // its place. Remaining places are filled from the defaults in order, so one rejected address
    // brings in the first default and two bring in both.
    pool.setDnsServers(c.ip1, c.ip2);
    EXPECT_EQ(pool.dnsServers().first, c.want1);
    EXPECT_EQ(pool.dnsServers().second, c.want2);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsServersTest,
    testing::Values(DnsCase{"BothGood", "1.1.1.1", "9.9.9.9", "1.1.1.1", "9.9.9.9"},
                    DnsCase{"FirstOctetZero", "0.1.2.3", "10.0.0.1", "10.0.0.1", "8.8.8.8"},
                    DnsCase{"SecondTooLarge", "1.1.1.1", "256.1.1.1", "1.1.1.1", "8.8.8.8"},
                    DnsCase{"NeitherAddress", "dns", "", "8.8.8.8", "114.114.114.114"},
                    DnsCase{"Top", "255.255.255.255", "1.0.0.0", "255.255.255.255", "1.0.0.0"},
                    DnsCase{"TrailingText", "1.1.1.1x", "2.2.2.2", "2.2.2.2", "8.8.8.8"}),
    [](const testing::TestParamInfo<DnsCase>& info) { return std::string(info.param.name); });

TEST_F(RunnerPoolTest, PausedRunnerRunsNothingUntilResumed) {
    place({"signal", 64}, 1);
    Runner* runner = pool.getRunner("signal", 0);
    pool.pauseGroup("signal");
    std::atomic<bool> ran{false};
    auto done = std::make_shared<std::promise<void>>();
    // Posting to a paused runner succeeds; the task is queued and must survive until the resume.
    ASSERT_TRUE(runner->post([&ran, done] {
        ran = true;
        done->set_value();
    }));
    // Give a wrong implementation the chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran.load());
    pool.resumeGroup("signal");
    // The task sets the flag before the promise, so once the future is ready the flag can be read
    // without a race.
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(ran.load());
}

TEST(RunnerPoolLifetimeTest, DestroyingAPoolWithAPausedRunnerDoesNotHang) {
    auto pool = std::make_unique<RunnerPool>();
    ASSERT_EQ(pool->assignRunner({"signal", 64}), 0);
    pool->pauseGroup("signal");
    // The runner is still paused here, so destruction has to end its loop without a resume.
    // Returning from this line is the whole check.
    pool.reset();
    SUCCEED();
}

TEST(RunnerTest, StopAndStopThreadTwiceAreHarmlessAndItStartsAgain) {
    RunnerPool pool;  // brings up the library's thread support
    Runner runner;
    // Nothing has been started yet; both calls must leave the runner able to start.
    runner.stop();
    runner.stopThread();
    ASSERT_EQ(runner.start("AIO-test-0"), nullptr);
    // A second start while running is refused with an error, and the running thread is left as it
    // is.
    EXPECT_EQ(kutil::errorCode(runner.start("AIO-test-0")), knet::aio::error::kNotSupported);
    runner.stop();
    runner.stop();
    runner.stopThread();
    runner.stopThread();
    EXPECT_EQ(runner.base(), nullptr);
    // Once stopped, the runner refuses tasks, so the caller learns from the result that this one
    // will not run.
    EXPECT_FALSE(runner.post([] {}));
    ASSERT_EQ(runner.start("AIO-test-0"), nullptr);
    EXPECT_EQ(threadNameOf(&runner), "AIO-test-0");
}

TEST(RunnerTest, StopFromItsOwnThreadDoesNotDeadlock) {
    RunnerPool pool;
    Runner runner;
    ASSERT_EQ(runner.start("AIO-self-0"), nullptr);
    auto done = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(runner.post([&runner, done] {
        runner.stop();
        // A thread cannot join itself, so called from here this must return without waiting for
        // the runner's thread to end.
        runner.stopThread();
        done->set_value();
    }));
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(runner.base(), nullptr);
    EXPECT_EQ(runner.state(), Runner::kStopped);
}

TEST(RunnerTest, StopGivesUpOnACallbackThatDoesNotReturn) {
    RunnerPool pool;
    Runner runner;
    // Keeps the wait for the stuck callback short; stopThread gives up after 100 ms.
    runner.setStopDeadlineMs(100);
    ASSERT_EQ(runner.start("AIO-stuck-0"), nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    auto entered = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(runner.post([&, entered] {
        entered->set_value();
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    }));
    // Makes sure the callback already occupies the thread; a stop that came earlier could end the
    // loop before the task was taken.
    entered->get_future().wait();
    runner.stop();
    runner.stopThread();  // returns after its deadline
    EXPECT_EQ(runner.state(), Runner::kStopped);
    EXPECT_EQ(runner.base(), nullptr);
    {
        std::lock_guard<std::mutex> lock(m);
        // Changed under the mutex the callback waits with, so the wake cannot fall between its
        // check and its sleep.
        release = true;
    }
    cv.notify_all();
    // The stuck thread now ends by itself and frees its bases; a new start
    // gets fresh ones.
    ASSERT_EQ(runner.start("AIO-stuck-0"), nullptr);
    EXPECT_EQ(threadNameOf(&runner), "AIO-stuck-0");
}

// Leaves the process a few MiB of address space: enough for small
// allocations, too little for a thread stack.
void limitAddressSpace() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the process's total virtual size in pages.
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit limit{};
    // Current size plus 4 MiB: with 10,000 pages of 4,096 bytes the limit is 40,960,000 +
    // 4,194,304 = 45,154,304 bytes. The hard limit is lowered too, so this must run in a process
    // that is about to end.
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
    setrlimit(RLIMIT_AS, &limit);
}

TEST(RunnerPoolDeathTest, RunnerThatCannotStartFailsThePlacement) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves the address space this test takes away";
#endif
    // In this style the child runs the test binary afresh instead of continuing from a fork of a
    // process that may have threads. The address limit is set in that child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool is built before the limit is set, so what fails is starting the runner. The
    // placement then returns the error as its index, while runner 0 stays listed as stopped, with
    // no endpoint counted and no base. _Exit reports the result without running destructors or
    // exit handlers.
    EXPECT_EXIT(
        {
            RunnerPool pool;
            limitAddressSpace();
            const int64_t index = pool.assignRunner({"signal", 64});
            auto status = pool.status("signal", 0);
            const bool ok = index == knet::aio::error::kNotSupported && status &&
                            status->instanceCount == 0 && status->state == Runner::kStopped &&
                            pool.getRunner("signal", 0)->base() == nullptr;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// At exit the process's pool gives up on a runner stuck in a callback once
// its deadline has passed, and says so in the log: the logger, although
// first used after the pool was built, is still there.
TEST(RunnerPoolExitTest, GivingUpOnAStuckRunnerAtExitIsLogged) {
    // The test plays two roles: the outer run starts itself again with this variable set, and that
    // second process takes this branch and ends in std::exit.
    if (const char* path = std::getenv("HALVO_POOL_EXIT_LOG")) {
        RunnerPool& pool = RunnerPool::instance();
        ASSERT_EQ(pool.assignRunner({"signal", 64}), 0);
        Runner* runner = pool.getRunner("signal", 0);
        runner->setStopDeadlineMs(50);
        auto entered = std::make_shared<std::promise<void>>();
        ASSERT_TRUE(runner->post([entered] {
            entered->set_value();
            // A signal handler's return ends pause(), so the loop keeps the callback stuck for
            // good.
            for (;;) pause();
        }));
        entered->get_future().wait();
        kutil::Log::setOutputs(kutil::Log::OutputFile);
        kutil::Log::setFile(path);
        // Runs the destructors of static objects, the process's pool among them, while the
        // callback still blocks its runner.
        std::exit(0);
    }
    halvo::test::TempDir dir;
    const std::string path = dir.file("exit.log");
    const auto run = halvo::test::rerunCurrentTest({"HALVO_POOL_EXIT_LOG=" + path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The 50 is the deadline set in the second process; the two must change together.
    EXPECT_NE(text.str().find("[AIO-signal-0] did not stop within 50 ms"), std::string::npos) << text.str();
}

}  // namespace
