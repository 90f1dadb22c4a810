/*
 * Checks that a Result knows which side it holds even when both sides have the same type, and that
 * it can be moved.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <string>

namespace kutil {
namespace {

TEST(ResultTest, ValueAndErrorOfTheSameTypeStayApart) {
    // Both hold -1, so neither type nor content tells them apart; the comparison has to include
    // the side.
    const auto value = Result<int, int>::ofValue(-1);
    const auto error = Result<int, int>::ofError(-1);
    EXPECT_TRUE(value.hasValue());
    EXPECT_FALSE(value.hasError());
    EXPECT_TRUE(error.hasError());
    EXPECT_FALSE(static_cast<bool>(error));
    EXPECT_NE(value, error);
    EXPECT_EQ(value.value(), -1);
    EXPECT_EQ(error.error(), -1);
    EXPECT_EQ(error.valueOr(7), 7);
    EXPECT_EQ(error.value(), 0);  // the side not held reads as a default, never throws
}

TEST(ResultTest, MovesItsValue) {
    // A string this long lives on the heap, not in an inline buffer.
    auto r = Result<std::string, int>::ofValue(std::string(1000, 'x'));
    auto moved = std::move(r);
    EXPECT_EQ(moved.value().size(), 1000u);
}

}  // namespace
}  // namespace kutil
