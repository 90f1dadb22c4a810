// A child that dies the way a test asks, with the crash handler installed as
// the shell installs it. Usage:
//   crash_probe <fault> <dump path pattern> <version tag> <argument canary>
// "exit-null-write" faults after main has returned.
// Before the fault it prints "last=[<lastDumpPath>]". It moves into the
// folder named by HALVO_PROBE_CWD when set, and keeps a heap copy of the
// reversed argument canary behind "HEAP" alive until it dies.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash/crash_dump_writer.h"
#include "platform/crash/crash.h"
#include "platform/crash/crash_report.h"

extern "C" {

// The faults below are the point: the undefined-behaviour checker of a
// sanitizer build must let them happen rather than end the probe first.
__attribute__((noinline, no_sanitize_undefined)) void crashByNullWrite() {
    // A volatile store through a volatile pointer: the compiler may not drop it.
    volatile int* volatile target = nullptr;
    *target = 42;
}

// Stops before the fault, for a debugger to take the stack from outside.
__attribute__((noinline)) void crashAfterStop() {
    raise(SIGSTOP);
    crashByNullWrite();
}

__attribute__((noinline)) void crashByAbort() {
    abort();
}

__attribute__((noinline)) void crashByThrow() {
    throw std::runtime_error("probe");
}

__attribute__((noinline)) void crashByTrap() {
    __builtin_trap();
}

__attribute__((noinline, no_sanitize_undefined)) int crashByDivision() {
    volatile int zero = 0;
    volatile int dividend = 7;
    return dividend / zero;
}

// Far deeper than any thread's stack.
volatile int gOverflowDepth = 1 << 30;

__attribute__((noinline)) int overflowStack(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= gOverflowDepth) return 0;
    // The read after the call keeps the recursion from becoming a loop.
    return overflowStack(depth + 1) + frame[0];
}

// Runs after the statics made by the handler's installation are gone: the
// fault must still find the handler's stack its own. "reused" says the heap
// handed that stack out again.
void faultAtExit() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        void* block = malloc(current.ss_size);
        if (block == current.ss_sp) {
            printf("reused\n");
            fflush(stdout);
        }
    }
    crashByNullWrite();
}

}  // extern "C"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string fault = argv[1];
    if (const char* folder = getenv("HALVO_PROBE_CWD"); folder && chdir(folder) != 0) return 3;

    std::string reversed(argv[4]);
    std::string* heapCanary = new std::string("HEAP" + std::string(reversed.rbegin(), reversed.rend()));

    // Registered first, so it runs last, after every static of what follows.
    if (fault == "exit-null-write") std::atexit(faultAtExit);
    platform::crash::installCrashHandler();
    platform::crash::setDumpStep(&CrashDumpWriter::handleException, &CrashDumpWriter::copyLastDumpPath);
    CrashDumpWriter::setDumpPath(argv[2]);
    CrashDumpWriter::setVersionTag(argv[3]);

    printf("last=[%s]\n", CrashDumpWriter::lastDumpPath().c_str());
    printf("heap=%p\n", static_cast<void*>(heapCanary));
    fflush(stdout);

    if (fault == "null-write") crashByNullWrite();
    if (fault == "stop") crashAfterStop();
    if (fault == "abort") crashByAbort();
    if (fault == "throw") crashByThrow();
    if (fault == "trap") crashByTrap();
    if (fault == "divide") return crashByDivision();
    if (fault == "overflow") {
        std::thread worker([] {
            pthread_setname_np(pthread_self(), "probe-deep");
            platform::crash::prepareCrashStackForThisThread();
            overflowStack(0);
        });
        worker.join();
    }
    return 0;
}
