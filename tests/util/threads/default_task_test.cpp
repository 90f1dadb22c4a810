#include "util/threads/default_task.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kutil::threads::DefaultTask;

TEST(DefaultTaskTest, RunsTheCallableThenReportsItsId) {
    int calls = 0;
    std::vector<uint32_t> ended;
    DefaultTask task([&] { ++calls; }, [&](uint32_t id) { ended.push_back(id); });
    task.id = 42;
    EXPECT_EQ(task.run(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ended.empty()) << "the end is reported by onFinished only";
    task.onFinished();
    EXPECT_EQ(ended, std::vector<uint32_t>{42});
    EXPECT_EQ(calls, 1);
}

TEST(DefaultTaskTest, EmptyCallableAndReportDoNothing) {
    DefaultTask task({});
    EXPECT_EQ(task.run(), 0);
    task.onFinished();
}

}  // namespace
