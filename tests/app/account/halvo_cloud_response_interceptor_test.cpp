/*
 * Drives HalvoCloudResponseInterceptor with literal and randomly damaged reply bodies, and reads
 * what it told the account manager back from the fixture's log_. The interceptor takes its time
 * from now_, so a test moves the clock by assigning now_ and needs no waiting. Two things are
 * pinned down: which error codes become a broadcast and with which second value, and how long one
 * broadcast holds back the next. That throttle belongs to a single interceptor, so a test that
 * expects a signal for each body needs a new interceptor, and a new manager with it, for each.
 */
#include "app/account/halvo_cloud_response_interceptor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/account/account_manager_fixture.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::accounts::ManagerTest;
using halvo::test::accounts::Signal;
using Interceptor = HalvoCloudResponseInterceptor;

std::shared_ptr<std::string> body(const std::string& text) { return std::make_shared<std::string>(text); }

class InterceptorTest : public ManagerTest {
protected:
    // An existing manager_ is kept, so a test that wants a clean start resets manager_ first. The
    // clock lambda captures this, so the interceptor must not outlive the fixture.
    std::shared_ptr<Interceptor> makeInterceptor() {
        if (!manager_) makeManager(nullptr);
        return std::make_shared<Interceptor>(manager_, [this] { return now_.load(); });
    }
};

TEST_F(InterceptorTest, OneBroadcastPerSixtySeconds) {
    auto interceptor = makeInterceptor();
    const int64_t start = now_.load();
    EXPECT_EQ(interceptor->intercept(body(R"({"error_code":-82402})")), Interceptor::kLookedAt);
    now_ = start + 10;
    EXPECT_EQ(interceptor->intercept(body(R"({"error_code":-82402})")), Interceptor::kLookedAt);
    EXPECT_EQ(log_->named("broadcast"), (std::vector<Signal>{{"broadcast", -82402, 0}}));
    // The withheld reply at start + 10 must not restart the window: if it did, start + 61 would be
    // just 51 seconds later and the last broadcast of this test would be withheld too.
    EXPECT_EQ(interceptor->lastBroadcastTime(), start);
    // The limit itself still counts as inside the window: 60 seconds after the first broadcast is
    // silent, 61 speaks. The window is shared by all codes here, since -80144 is held back by the
    // earlier -82402.
    now_ = start + 60;
    interceptor->intercept(body(R"({"error_code":-80144})"));
    EXPECT_EQ(log_->named("broadcast").size(), 1u);
    now_ = start + 61;
    interceptor->intercept(body(R"({"error_code":-80144})"));
    EXPECT_EQ(log_->named("broadcast"),
              (std::vector<Signal>{{"broadcast", -82402, 0}, {"broadcast", -80144, 0}}));
}

TEST_F(InterceptorTest, EventCodesAndTheirSecondValue) {
    // The second value is clientLimit brought into the range of a non-negative int: 2.9 is cut to
    // 2, -5 becomes 0, 1e300 becomes INT_MAX, true becomes 1, and a text or a missing member gives
    // 0. The result tells something else: -80001 is looked at although it raises no event, while
    // code 0, no code or no JSON is passed over.
    const struct {
        const char* body;
        bool event;
        int code;
        int second;
        int result;
    } kRows[] = {
        {R"({"error_code":-82402})", true, -82402, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80144})", true, -80144, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80136})", true, -80136, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80113})", true, -80113, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":3}})", true, -80125, 3, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":2.9}})", true, -80125, 2, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":"x"}})", true, -80125, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":-5}})", true, -80125, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":1e300}})", true, -80125, INT_MAX, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":-1e300}})", true, -80125, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":18446744073709551615}})", true, -80125, INT_MAX,
         Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":{"clientLimit":true}})", true, -80125, 1, Interceptor::kLookedAt},
        {R"({"error_code":-80125,"result":[]})", true, -80125, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80125})", true, -80125, 0, Interceptor::kLookedAt},
        {R"({"error_code":-80001})", false, 0, 0, Interceptor::kLookedAt},
        {R"({"error_code":0,"result":{}})", false, 0, 0, Interceptor::kPassedOver},
        {R"({"msg":"no code"})", false, 0, 0, Interceptor::kPassedOver},
        {"<html>", false, 0, 0, Interceptor::kPassedOver},
        {"", false, 0, 0, Interceptor::kPassedOver},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.body);
        // Without this the next interceptor would report to the previous row's manager, and the
        // comparison with the whole log expects this row's signal alone.
        manager_.reset();
        auto interceptor = makeInterceptor();
        EXPECT_EQ(interceptor->intercept(body(row.body)), row.result);
        if (row.event) {
            EXPECT_EQ(log_->all(), (std::vector<Signal>{{"broadcast", row.code, row.second}}));
        } else {
            EXPECT_TRUE(log_->all().empty());
        }
    }
    manager_.reset();
    auto interceptor = makeInterceptor();
    EXPECT_EQ(interceptor->intercept(nullptr), Interceptor::kPassedOver);
    EXPECT_TRUE(log_->all().empty());
}

TEST_F(InterceptorTest, DamagedBodiesNeverEscapeAndStayInRange) {
    // The same seed gives the same sequence of damaged bodies, so the printed number ties a
    // failure to its input.
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const nlohmann::json base = {{"error_code", -80125}, {"result", {{"clientLimit", 3}}}};
    for (int i = 0; i < 400; ++i) {
        const std::string text = halvo::test::platform::mutatedBody(base, rng);
        SCOPED_TRACE(text);
        // second starts outside the allowed range, so an event that leaves it unwritten fails the
        // lower bound below.
        int replyCode = 0, code = 0, second = -7;
        bool event = false;
        EXPECT_NO_THROW(event = Interceptor::accountEvent(body(text), &replyCode, &code, &second));
        if (event) {
            EXPECT_GE(second, 0);
            EXPECT_LE(second, INT_MAX);
        }
    }
    // Through the throttle as well: one broadcast at most.
    auto interceptor = makeInterceptor();
    // now_ stands still during these calls, so all hundred bodies fall into one window, however
    // many of them are still readable as events.
    for (int i = 0; i < 100; ++i) {
        EXPECT_NO_THROW(interceptor->intercept(body(halvo::test::platform::mutatedBody(base, rng))));
    }
    EXPECT_LE(log_->named("broadcast").size(), 1u);
}

}  // namespace
