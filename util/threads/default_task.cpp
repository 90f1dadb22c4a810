#include "util/threads/default_task.h"

namespace kutil::threads {

int32_t DefaultTask::run() {
    // An empty callable would throw on a worker thread and end the process.
    if (work_) work_();
    return 0;
}

void DefaultTask::onFinished() {
    if (reportEnd_) reportEnd_(id.load());
}

}  // namespace kutil::threads
