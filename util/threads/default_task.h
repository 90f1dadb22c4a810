#pragma once

#include <functional>
#include <utility>

#include "util/threads/thread_pool_task.h"

namespace kutil::threads {

// Runs a callable without arguments or result on a pool thread, then
// reports its end.
class DefaultTask : public ThreadPoolTask {
public:
    explicit DefaultTask(std::function<void()> work, TaskEndReport reportEnd = {})
        : work_(std::move(work)), reportEnd_(std::move(reportEnd)) {}

    // Calls the callable (an empty one does nothing); returns 0.
    int32_t run() override;
    // Reports the end with the task's id, also for a cancelled task.
    void onFinished() override;

private:
    std::function<void()> work_;
    TaskEndReport reportEnd_;
};

}  // namespace kutil::threads
