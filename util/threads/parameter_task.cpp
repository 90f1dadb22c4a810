#include "util/threads/parameter_task.h"

namespace kutil::threads {

int32_t ParameterTask::run() {
    // An empty callable would throw on a worker thread and end the process.
    if (work_) work_(parameter_);
    return 0;
}

void ParameterTask::onFinished() {
    if (reportEnd_) reportEnd_(id.load());
}

}  // namespace kutil::threads
