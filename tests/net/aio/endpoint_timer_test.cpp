#include "net/aio/endpoint_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <event2/event.h>

#include "net/aio/callback_target.h"
#include "net/aio/runner.h"
#include "net/utils/event_release.h"
#include "tests/net/aio/fake_transport.h"

namespace {

using halvo::test::FakeContext;
using halvo::test::FakeEndpoint;
using halvo::test::FakeManager;
using knet::aio::RunnerPool;
namespace error = knet::aio::error;

constexpr int64_t kHourMs = 3600 * 1000;

void noop(evutil_socket_t, short, void*) {}

// When a pending timer fires, as a monotonic time; 0 when it is not pending.
int64_t expiryMs(event* timer) {
    timeval tv{};
    if (!timer || !event_pending(timer, EV_TIMEOUT, &tv)) return 0;
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

class EndpointTimerTest : public testing::Test {
protected:
    RunnerPool pool;
    FakeManager manager{pool};
    FakeEndpoint endpoint = FakeEndpoint::make(manager);
    event* timer = nullptr;
    event* watched = nullptr;

    void TearDown() override {
        knet::utils::freeEvent(&timer);
        knet::utils::freeEvent(&watched);
    }
    event_base* base() { return endpoint.context->runner()->base(); }
    kutil::ErrorHolder restart(bool withWatched, int64_t ms) {
        if (withWatched && !watched) watched = event_new(base(), -1, 0, noop, nullptr);
        return knet::aio::restartSilenceTimer(*endpoint.context, withWatched ? watched : nullptr,
                                              &timer, noop, endpoint.instance.get(), ms);
    }
};

struct SilenceCase {
    const char* name;
    bool watched;       // an event receives for the endpoint
    bool pendingBefore; // the timer runs already, an hour out
    int64_t ms;
    bool timerAfter;    // a timer exists afterwards
    bool pendingAfter;
};

class RestartSilenceTimerTest : public EndpointTimerTest,
                                public testing::WithParamInterface<SilenceCase> {};

TEST_P(RestartSilenceTimerTest, StartsStopsOrLeavesTheTimer) {
    const SilenceCase& c = GetParam();
    if (c.pendingBefore) {
        ASSERT_EQ(restart(true, kHourMs), nullptr);
    }
    event* before = timer;
    EXPECT_EQ(restart(c.watched, c.ms), nullptr);
    EXPECT_EQ(timer != nullptr, c.timerAfter);
    EXPECT_EQ(expiryMs(timer) != 0, c.pendingAfter);
    // A timer that existed is reused, never made twice.
    if (before) {
        EXPECT_EQ(timer, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartSilenceTimerTest,
    testing::Values(SilenceCase{"MadeWhenMissing", true, false, kHourMs, true, true},
                    SilenceCase{"RestartedWhilePending", true, true, 2 * kHourMs, true, true},
                    // Kept, so that a run already dispatched still reports.
                    SilenceCase{"ZeroTakesItOffButKeepsIt", true, true, 0, true, false},
                    SilenceCase{"NegativeTakesItOff", true, true, -5, true, false},
                    SilenceCase{"NothingWithoutWatchedEvent", false, false, kHourMs, false, false},
                    SilenceCase{"PendingLeftWithoutWatchedEvent", false, true, 0, true, true}),
    [](const testing::TestParamInfo<SilenceCase>& i) { return std::string(i.param.name); });

TEST_F(EndpointTimerTest, RestartMovesThePendingExpiry) {
    ASSERT_EQ(restart(true, kHourMs), nullptr);
    const int64_t first = expiryMs(timer);
    ASSERT_GT(first, 0);
    ASSERT_EQ(restart(true, 2 * kHourMs), nullptr);
    // An hour later, give or take the time between the two calls.
    EXPECT_GT(expiryMs(timer), first + kHourMs / 2);
}

TEST_F(EndpointTimerTest, ArmWithoutRunnerMakesNoTimer) {
    FakeContext unregistered;
    EXPECT_EQ(kutil::errorCode(knet::aio::armOneShotTimer(unregistered, &timer, noop,
                                                          endpoint.instance.get(), kHourMs)),
              error::kNoRunner);
    EXPECT_EQ(timer, nullptr);
}

TEST_F(EndpointTimerTest, ArmBelowOneMsFreesTheTimer) {
    ASSERT_EQ(knet::aio::armOneShotTimer(*endpoint.context, &timer, noop, endpoint.instance.get(),
                                         kHourMs),
              nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(knet::aio::armOneShotTimer(*endpoint.context, &timer, noop, endpoint.instance.get(),
                                         0),
              nullptr);
    EXPECT_EQ(timer, nullptr);
}

// What a fired timer saw on the runner thread.
struct FireRecord {
    event** timer = nullptr;
    bool readdFirst = false;  // re-arm before looking, as another thread may
    std::promise<std::pair<void*, bool>> seen;  // argument, stale
};

FireRecord* gFire = nullptr;

void onFire(evutil_socket_t, short, void* arg) {
    if (gFire->readdFirst) {
        const timeval hour{3600, 0};
        event_add(*gFire->timer, &hour);
    }
    gFire->seen.set_value({arg, knet::aio::isStaleTimerRun(*gFire->timer)});
}

TEST_F(EndpointTimerTest, FiredRunIsLiveUnlessArmedAgain) {
    for (const bool readd : {false, true}) {
        SCOPED_TRACE(readd ? "armed again before the run looked" : "plain run");
        FireRecord record;
        record.timer = &timer;
        record.readdFirst = readd;
        gFire = &record;
        auto seen = record.seen.get_future();
        // The field is written before the timer is added, so the run sees it.
        ASSERT_EQ(knet::aio::armOneShotTimer(*endpoint.context, &timer, onFire,
                                             endpoint.instance.get(), 1),
                  nullptr);
        ASSERT_EQ(seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [arg, stale] = seen.get();
        // The argument is the key the manager finds the context by.
        EXPECT_EQ(arg, knet::aio::callbackArg(endpoint.instance.get()));
        EXPECT_EQ(stale, readd);
        knet::utils::deleteEvent(&timer);
        gFire = nullptr;
    }
    EXPECT_TRUE(knet::aio::isStaleTimerRun(nullptr));
}

}  // namespace
