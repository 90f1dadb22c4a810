// A child that dies the way a test asks, with the crash handler installed as
// the service registry installs it: the dump writer's file in the crash
// folder and its copy in the backup folder. Usage:
//   crash_backup_probe <fault> <crash folder/> <backup folder/> <canary> <work folder/>
// Its own files (a mapping, a log) go into the work folder.
// The canary stays alive on the heap and in argv until the process dies.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/crash/crash_dump_writer.h"
#include "platform/crash/crash.h"
#include "util/log/log.h"

extern "C" {

__attribute__((noinline, no_sanitize_undefined)) void backupNullWrite() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

// Reads a page of a file mapping past the file's end, which the kernel
// answers with SIGBUS.
__attribute__((noinline)) int backupTruncatedMapping(const char* folder) {
    const std::string path = std::string(folder) + "mapped.bin";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 2 * 4096) != 0) return 4;
    void* mapping = mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return 5;
    if (ftruncate(fd, 0) != 0) return 6;
    unlink(path.c_str());
    return static_cast<volatile char*>(mapping)[4096];
}

}  // extern "C"

namespace {

// Two threads released together, both faulting.
void twoThreadsAtOnce() {
    std::atomic<int> ready{0};
    auto fault = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        backupNullWrite();
    };
    std::thread first(fault);
    std::thread second(fault);
    first.join();
    second.join();
}

// Faults on a thread whose alternate signal stack is small (as the one a
// sanitizer's runtime gives each thread), with an unmapped page below it so
// that the handler running short of it faults instead of writing past it.
void faultOnSmallSignalStack(size_t size) {
    std::thread small([size] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* area = mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED || mprotect(area, page, PROT_NONE) != 0) _exit(7);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(area) + page;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) _exit(8);
        backupNullWrite();
    });
    small.join();
}

// Faults while this thread holds a lock of its own and other threads keep
// the allocator and the logger's file lock busy: the handler must need none
// of them.
void faultUnderBusyLocks(const char* folder) {
    kutil::Log::setOutputs(kutil::Log::OutputFile);
    kutil::Log::setFile(std::string(folder) + "probe.log");
    std::atomic<bool> started{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&started] {
            for (long n = 0;; ++n) {
                std::vector<char> block(4096 + static_cast<size_t>(n % 4096));
                kutil::Log::print(kutil::Log::Error, "probe", "busy line %ld", n);
                started.store(true);
            }
        });
    }
    while (!started.load()) {
    }
    static std::mutex cacheLock;
    std::lock_guard<std::mutex> held(cacheLock);
    backupNullWrite();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    const std::string fault = argv[1];
    std::string* heapCanary = new std::string(std::string("HEAP") + argv[4]);

    platform::crash::setCrashDumpPath(argv[2]);
    platform::crash::setCrashBackupFolder(argv[3]);
    CrashDumpWriter::setDumpPath(std::string(argv[2]) + "crash.dmp");
    CrashDumpWriter::setVersionTag("4.2.0.63");
    platform::crash::setDumpStep(&CrashDumpWriter::handleException, &CrashDumpWriter::copyLastDumpPath);
    if (!platform::crash::installCrashHandler()) return 3;
    printf("heap=%p\n", static_cast<void*>(heapCanary));
    fflush(stdout);

    if (fault == "null-write") backupNullWrite();
    if (fault == "sigbus") return backupTruncatedMapping(argv[5]);
    if (fault == "two-threads") twoThreadsAtOnce();
    // Less than the 32 KiB a sanitizer's runtime gives a thread.
    if (fault == "small-signal-stack") faultOnSmallSignalStack(24 * 1024);
    if (fault == "busy-locks") faultUnderBusyLocks(argv[5]);
    if (fault == "abort") abort();
    return 0;
}
