#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Facts about this machine and this process, read from the kernel's files.
// Every call reads afresh; any thread.

// PRETTY_NAME of an os-release file (/etc/os-release, else
// /usr/lib/os-release); empty when there is none.
std::string osPrettyName(const std::string& osReleasePath = {});
// The kernel release ("6.1.0-18-amd64"); empty when uname fails.
std::string kernelRelease();
// The numbers of a release "major.minor.patch...": false when it has not two.
bool parseKernelRelease(const std::string& release, unsigned* major, unsigned* minor, unsigned* patch);

int processorCount();
// The processor brand string of the extended CPU identification; empty when
// the processor does not offer it.
std::string cpuBrandString();

struct CpuTimes {
    uint64_t idle = 0;   // idle and I/O wait
    uint64_t total = 0;  // every state
};
// The machine's CPU times from /proc/stat (in clock ticks); false when unreadable.
bool readCpuTimes(CpuTimes* times);

struct MemoryInfo {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};
bool readMemoryInfo(MemoryInfo* info, const std::string& meminfoPath = "/proc/meminfo");

struct ProcessMemory {
    uint64_t residentBytes = 0;  // the working set
    uint64_t privateBytes = 0;   // anonymous resident memory and swap
};
bool readProcessMemory(ProcessMemory* memory);

// Free bytes of the file system holding `folder` (statvfs f_bfree); 0 on failure.
uint64_t diskFreeBytes(const std::string& folder);

// "<product_name>, <sys_vendor>" of the DMI folder; "Unknown" when either
// cannot be read.
std::string computerModel(const std::string& dmiFolder = "/sys/class/dmi/id");

}  // namespace platform
