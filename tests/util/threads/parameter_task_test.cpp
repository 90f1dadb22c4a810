#include "util/threads/parameter_task.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kutil::threads::ParameterTask;

TEST(ParameterTaskTest, PassesTheCallersPointerThenReportsItsId) {
    int target = 0;
    void* seen = nullptr;
    std::vector<uint32_t> ended;
    ParameterTask task(
        [&](void* p) {
            seen = p;
            *static_cast<int*>(p) = 7;
        },
        &target, [&](uint32_t id) { ended.push_back(id); });
    task.id = 0x06000001u;
    EXPECT_EQ(task.run(), 0);
    EXPECT_EQ(seen, &target);
    EXPECT_EQ(target, 7);
    task.onFinished();
    EXPECT_EQ(ended, std::vector<uint32_t>{0x06000001u});
}

TEST(ParameterTaskTest, NullPointerIsPassedOnAndEmptyCallableDoesNothing) {
    bool called = false;
    void* seen = &called;
    ParameterTask withNull([&](void* p) {
        called = true;
        seen = p;
    }, nullptr);
    EXPECT_EQ(withNull.run(), 0);
    EXPECT_TRUE(called);
    EXPECT_EQ(seen, nullptr);

    ParameterTask empty({}, &called);
    EXPECT_EQ(empty.run(), 0);
    empty.onFinished();
}

}  // namespace
