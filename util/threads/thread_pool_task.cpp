#include "util/threads/thread_pool_task.h"

namespace kutil::threads {

// Defined here so the class's vtable has one home.
ThreadPoolTask::~ThreadPoolTask() = default;

void ThreadPoolTask::onFinished() {}

}  // namespace kutil::threads
