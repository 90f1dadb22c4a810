#pragma once

#include <functional>
#include <utility>

#include "util/threads/thread_pool_task.h"

namespace kutil::threads {

// Runs a request that returns an int on a pool thread. A non-zero result
// (an error code) goes to the callback, together with a copy of the
// request so the handler can post it again; a result of 0 calls nothing.
// Then the task reports its end. Callback and report run on the worker
// thread.
class IntRetRequestTask : public ThreadPoolTask {
public:
    using Request = std::function<int()>;
    using Callback = std::function<void(int result, Request request)>;

    IntRetRequestTask(Request request, Callback callback, TaskEndReport reportEnd = {})
        : request_(std::move(request)), callback_(std::move(callback)), reportEnd_(std::move(reportEnd)) {}

    // Stores the request's result (an empty request leaves 0); returns 0.
    int32_t run() override;
    // Calls the callback when the result is not 0, then reports the end.
    // A cancelled task never ran, so its result is 0 and only the end is
    // reported.
    void onFinished() override;

    // The request's result; 0 until run() has stored it. Read it on the
    // worker thread or after the task has ended.
    int result() const { return result_; }

private:
    Request request_;
    Callback callback_;
    TaskEndReport reportEnd_;
    int result_ = 0;  // written by run(), read by onFinished() on the same worker
};

}  // namespace kutil::threads
