#include "net/utils/error.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using knet::gateway::Error;

struct CategoryCase {
    int32_t code;
    int32_t category;
};

class ErrorCategoryTest : public testing::TestWithParam<CategoryCase> {};

TEST_P(ErrorCategoryTest, FollowsTheCodeRange) {
    const Error e(GetParam().code);
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_EQ(e.category, GetParam().category) << "code " << GetParam().code;
}

// Both ends of every range and the codes just outside them.
INSTANTIATE_TEST_SUITE_P(
    RangeEdges, ErrorCategoryTest,
    testing::Values(CategoryCase{0, 0}, CategoryCase{5, 0}, CategoryCase{INT32_MAX, 0},
                    CategoryCase{-1, 0}, CategoryCase{-9999, 0}, CategoryCase{-10000, 1},
                    CategoryCase{-39999, 1}, CategoryCase{-40000, 2}, CategoryCase{-79999, 2},
                    CategoryCase{-80000, 3}, CategoryCase{-89999, 3}, CategoryCase{-90000, 0},
                    CategoryCase{-199999, 0}, CategoryCase{-200000, 20}, CategoryCase{-203003, 20},
                    CategoryCase{-301999, 20}, CategoryCase{-302000, 0}, CategoryCase{-599999, 0},
                    CategoryCase{-600000, 6000}, CategoryCase{-600099, 6000},
                    CategoryCase{-600126, 6001}, CategoryCase{-601225, 6012},
                    CategoryCase{-699999, 6999}, CategoryCase{-700000, 0},
                    CategoryCase{INT32_MIN, 0}));

TEST(ErrorTest, DefaultIsSuccessAndExplicitCategoryIsKept) {
    constexpr Error ok;
    static_assert(ok.code == 0 && ok.category == 0);
    constexpr Error shop(-17, 5);
    static_assert(shop.code == -17 && shop.category == 5);
    static_assert(Error(-600126).category == 6001);
}

}  // namespace
