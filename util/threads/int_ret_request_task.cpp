#include "util/threads/int_ret_request_task.h"

namespace kutil::threads {

int32_t IntRetRequestTask::run() {
    // An empty request would throw on a worker thread and end the process.
    if (request_) result_ = request_();
    return 0;
}

void IntRetRequestTask::onFinished() {
    if (result_ != 0 && callback_) callback_(result_, request_);
    if (reportEnd_) reportEnd_(id.load());
}

}  // namespace kutil::threads
