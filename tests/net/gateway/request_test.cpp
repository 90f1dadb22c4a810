/*
 * Checks that markCancelled() returns the state before the call: false the first time, true from
 * then on, with the flag staying set.
 */
#include "net/gateway/request.h"

#include <gtest/gtest.h>

namespace {

using knet::gateway::Request;

TEST(RequestTest, MarkCancelledReportsWhetherItWasAlready) {
    Request request;
    EXPECT_EQ(request.attempts.load(), 0);
    EXPECT_FALSE(request.cancelled.load());
    EXPECT_FALSE(request.markCancelled());
    EXPECT_TRUE(request.cancelled.load());
    EXPECT_TRUE(request.markCancelled());
    EXPECT_TRUE(request.markCancelled());
    EXPECT_TRUE(request.cancelled.load());
}

}  // namespace
