#pragma once

#include <functional>
#include <utility>

#include "util/threads/thread_pool_task.h"

namespace kutil::threads {

// Runs a callable with a caller-supplied pointer on a pool thread, then
// reports its end. The pointer is not owned: the caller keeps what it
// points to alive until the task has ended.
class ParameterTask : public ThreadPoolTask {
public:
    ParameterTask(std::function<void(void*)> work, void* parameter, TaskEndReport reportEnd = {})
        : work_(std::move(work)), parameter_(parameter), reportEnd_(std::move(reportEnd)) {}

    // Calls the callable with the pointer (an empty callable does nothing);
    // returns 0.
    int32_t run() override;
    // Reports the end with the task's id, also for a cancelled task.
    void onFinished() override;

    void* parameter() const { return parameter_; }

private:
    std::function<void(void*)> work_;
    void* parameter_;  // not owned
    TaskEndReport reportEnd_;
};

}  // namespace kutil::threads
