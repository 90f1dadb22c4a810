#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace kutil::threads {

// Called first in every worker thread with its name ("ServiceGateway",
// "AsyncFileRead", ...). Returns -1 for a null name, else 0.
int setThreadName(const char* name);

// The name given by setThreadName on the calling thread, empty if none.
std::string threadName();

// The calling thread's system identifier.
uint32_t currentThreadId();

// Ending a thread from outside has no safe form here: always -1.
int terminateThread(std::thread::native_handle_type handle);

}  // namespace kutil::threads
