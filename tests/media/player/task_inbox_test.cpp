#include "media/player/task_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace kmedia::player {
namespace {

// A full inbox loses what a task posts, with the owner's address in the
// log, but never the news that the task has stopped: the owner, which
// waits for that news before it runs the task again, would wait for good.
TEST(TaskInbox, AFullInboxLosesResultsButNotTheTasksStop) {
    constexpr int kCapacity = 32;
    struct Row {
        const char* name;
        bool endsWithIdle;  // the run ends with postLast instead of post
    };
    const Row rows[] = {{"a result", false}, {"the last result of a run", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TaskInbox inbox(kCapacity, "TaskInboxTest");
        const int owner = 0;
        std::vector<int> ran;
        for (int i = 0; i < kCapacity; ++i) {
            ASSERT_TRUE(inbox.post([&ran, i] { ran.push_back(i); }, &owner)) << i;
        }
        halvo::test::LogCapture log;
        if (row.endsWithIdle) {
            inbox.postLast([&ran] { ran.push_back(-1); }, &owner);
        } else {
            EXPECT_FALSE(inbox.post([&ran] { ran.push_back(-1); }, &owner));
        }
        const std::string lines = log.take();
        EXPECT_NE(lines.find("enqueue error failed"), std::string::npos) << lines;
        EXPECT_TRUE(inbox.hasWork());
        EXPECT_EQ(inbox.runMessages(&owner), row.endsWithIdle) << "whether the task was reported idle";
        ASSERT_EQ(ran.size(), static_cast<size_t>(kCapacity)) << "the lost result ran, or a queued one was lost";
        for (int i = 0; i < kCapacity; ++i) EXPECT_EQ(ran[i], i) << "out of order";
        EXPECT_FALSE(inbox.hasWork());
        // With room again, a run's last result and its stop come together.
        inbox.postLast([&ran] { ran.push_back(99); }, &owner);
        EXPECT_TRUE(inbox.runMessages(&owner));
        EXPECT_EQ(ran.back(), 99);
    }
}

}  // namespace
}  // namespace kmedia::player
