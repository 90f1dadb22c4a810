#include "platform/threads/native_thread.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {
thread_local std::string tlsName;
}

void nameCurrentThread(const char* name) {
    if (!name) return;
    tlsName = name;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

std::string currentThreadName() { return tlsName; }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int terminateThread(pthread_t) { return -1; }

}  // namespace platform
