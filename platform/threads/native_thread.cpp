#include "platform/threads/native_thread.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {
// The full name, kept in a fixed buffer: a thread-local with a destructor
// registers it on the thread's first use, under the dynamic loader's lock,
// so a thread started while another one loads a library (the GL driver, as
// the program starts) waited at its naming until the load ended.
constexpr size_t kNameBytes = 128;
thread_local char tlsName[kNameBytes];
}  // namespace

void nameCurrentThread(const char* name) {
    if (!name) return;
    std::strncpy(tlsName, name, kNameBytes - 1);
    tlsName[kNameBytes - 1] = '\0';
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

std::string currentThreadName() { return std::string(tlsName); }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int terminateThread(pthread_t) { return -1; }

}  // namespace platform
