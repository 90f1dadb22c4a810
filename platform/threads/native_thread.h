#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

namespace platform {

// Gives the calling thread its name: the system name (the first 15 bytes,
// the kernel's limit, as ps and gdb show it) and the full name, up to 127
// bytes, for currentThreadName().
void nameCurrentThread(const char* name);

// The full name given by nameCurrentThread on this thread, empty if none.
std::string currentThreadName();

// The kernel's id of the calling thread.
uint32_t currentThreadId();

// Ending another thread from outside has no safe form with POSIX threads, so
// this always reports failure (-1) and leaves the thread running.
int terminateThread(pthread_t thread);

}  // namespace platform
