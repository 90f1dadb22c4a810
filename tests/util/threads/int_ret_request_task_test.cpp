#include "util/threads/int_ret_request_task.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using kutil::threads::IntRetRequestTask;

struct CallbackSeen {
    int result;
    int requestAgain;  // what the handed-over copy of the request returns
};

TEST(IntRetRequestTaskTest, OnlyNonZeroResultsReachTheCallbackWithTheRequest) {
    struct Case {
        const char* name;
        int requestResult;
        bool callbackExpected;
    };
    const Case cases[] = {
        {"success calls nothing", 0, false},
        {"error code", -3, true},
        {"positive code", 7, true},
        {"lowest int", INT32_MIN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int requestCalls = 0;
        std::vector<CallbackSeen> callbacks;
        std::vector<uint32_t> ended;
        IntRetRequestTask task(
            [&] {
                ++requestCalls;
                return c.requestResult;
            },
            [&](int result, IntRetRequestTask::Request request) {
                EXPECT_TRUE(ended.empty()) << "the callback comes before the end report";
                callbacks.push_back({result, request ? request() : 12345});
            },
            [&](uint32_t id) { ended.push_back(id); });
        task.id = 9;
        EXPECT_EQ(task.run(), 0);
        EXPECT_EQ(task.result(), c.requestResult);
        EXPECT_TRUE(callbacks.empty()) << "run only stores the result";
        task.onFinished();

        if (c.callbackExpected) {
            ASSERT_EQ(callbacks.size(), 1u);
            EXPECT_EQ(callbacks[0].result, c.requestResult);
            EXPECT_EQ(callbacks[0].requestAgain, c.requestResult) << "the copy still works";
            EXPECT_EQ(requestCalls, 2);
        } else {
            EXPECT_TRUE(callbacks.empty());
            EXPECT_EQ(requestCalls, 1);
        }
        EXPECT_EQ(ended, std::vector<uint32_t>{9});
    }
}

TEST(IntRetRequestTaskTest, TaskThatNeverRanOnlyReportsItsEnd) {
    // A cancelled task gets onFinished without run.
    bool requested = false, calledBack = false;
    std::vector<uint32_t> ended;
    IntRetRequestTask task([&] {
        requested = true;
        return -1;
    }, [&](int, IntRetRequestTask::Request) { calledBack = true; }, [&](uint32_t id) { ended.push_back(id); });
    task.id = 3;
    task.onFinished();
    EXPECT_FALSE(requested);
    EXPECT_FALSE(calledBack);
    EXPECT_EQ(ended, std::vector<uint32_t>{3});
}

TEST(IntRetRequestTaskTest, EmptyRequestOrCallbackDoNothing) {
    IntRetRequestTask noRequest({}, [](int, IntRetRequestTask::Request) { ADD_FAILURE(); });
    EXPECT_EQ(noRequest.run(), 0);
    EXPECT_EQ(noRequest.result(), 0);
    noRequest.onFinished();

    IntRetRequestTask noCallback([] { return -5; }, {});
    EXPECT_EQ(noCallback.run(), 0);
    noCallback.onFinished();
}

}  // namespace
