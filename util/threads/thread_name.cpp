#include "util/threads/thread_name.h"

#include "platform/threads/native_thread.h"

namespace kutil::threads {

int setThreadName(const char* name) {
    if (!name) return -1;
    platform::nameCurrentThread(name);
    return 0;
}

std::string threadName() { return platform::currentThreadName(); }

uint32_t currentThreadId() { return platform::currentThreadId(); }

int terminateThread(std::thread::native_handle_type handle) {
    return platform::terminateThread(handle);
}

}  // namespace kutil::threads
