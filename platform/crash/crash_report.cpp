#include "platform/crash/crash_report.h"

#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::crash {
namespace {

constexpr int kMaxFrames = 64;
// The handler's own frames and the signal trampoline come before the
// interrupted one; room for them on top of the frames reported.
constexpr int kUnwoundFrames = kMaxFrames + 16;
constexpr size_t kMaxModules = 512;
constexpr size_t kNameCapacity = 64;
constexpr size_t kBuildIdCapacity = 2 * 64 + 1;

struct Module {
    uintptr_t start = 0;  // lowest mapped address of the module's loaded segments
    uintptr_t end = 0;    // one past the highest
    uintptr_t bias = 0;   // load bias: file address = run-time address - bias
    char name[kNameCapacity] = {};
    char buildId[kBuildIdCapacity] = {};
};

struct ModuleTable {
    size_t count = 0;
    Module modules[kMaxModules];
};

// Two tables, so that a refresh never changes the one a crashing thread may
// be reading: prepareCrashReport fills the unpublished one under gPrepareMutex
// and then publishes it through gPublished.
ModuleTable gTables[2];
std::atomic<const ModuleTable*> gPublished{nullptr};
std::mutex gPrepareMutex;
// Seconds to add to UTC for local time; written by prepareCrashLocalTime.
std::atomic<long> gUtcOffsetSeconds{0};

void copyName(char* target, size_t capacity, const char* text) {
    size_t length = strlen(text);
    if (length >= capacity) length = capacity - 1;
    memcpy(target, text, length);
    target[length] = '\0';
}

const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void hexBytes(char* target, size_t capacity, const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    size_t at = 0;
    for (size_t i = 0; i < count && at + 2 < capacity; ++i) {
        target[at++] = kDigits[bytes[i] >> 4];
        target[at++] = kDigits[bytes[i] & 0xf];
    }
    target[at] = '\0';
}

// The GNU build-id note of a loaded module, read from its note segments.
void findBuildId(const dl_phdr_info* info, Module* module) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const unsigned char* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const size_t nameSize = (note->n_namesz + 3) & ~size_t{3};
            const size_t descSize = (note->n_descsz + 3) & ~size_t{3};
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            const unsigned char* desc = name + nameSize;
            if (desc + note->n_descsz > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
                hexBytes(module->buildId, sizeof module->buildId, desc, note->n_descsz);
                return;
            }
            at = desc + descSize;
        }
    }
}

int addModule(dl_phdr_info* info, size_t, void* data) {
    auto* table = static_cast<ModuleTable*>(data);
    if (table->count >= kMaxModules) return 1;
    Module& module = table->modules[table->count];
    module = Module{};
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    if (low >= high) return 0;
    module.start = low;
    module.end = high;
    module.bias = info->dlpi_addr;
    const char* path = info->dlpi_name;
    char program[4096];
    if (!path || !path[0]) {
        // The main program has no name in the loader's list.
        const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
        program[length > 0 ? length : 0] = '\0';
        path = program;
    }
    copyName(module.name, sizeof module.name, path[0] ? baseName(path) : "?");
    findBuildId(info, &module);
    ++table->count;
    return 0;
}

const Module* moduleOf(uintptr_t pc) {
    const ModuleTable* table = gPublished.load(std::memory_order_acquire);
    if (!table) return nullptr;
    for (size_t i = 0; i < table->count; ++i) {
        const Module& module = table->modules[i];
        if (pc >= module.start && pc < module.end) return &module;
    }
    return nullptr;
}

// A report under construction in a fixed buffer: nothing is allocated in the
// handler, and the size limit holds by construction.
class Report {
public:
    void text(const char* value) {
        while (*value && length_ < sizeof buffer_) buffer_[length_++] = *value++;
    }
    void number(long long value) {
        char digits[24];
        int at = sizeof digits;
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        do {
            digits[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (value < 0) digits[--at] = '-';
        append(digits + at, sizeof digits - at);
    }
    void hex(uintptr_t value) {
        static const char kDigits[] = "0123456789abcdef";
        char digits[2 + 2 * sizeof(uintptr_t)];
        int at = sizeof digits;
        do {
            digits[--at] = kDigits[value & 0xf];
            value >>= 4;
        } while (value > 0);
        digits[--at] = 'x';
        digits[--at] = '0';
        append(digits + at, sizeof digits - at);
    }
    bool writeTo(int fd) const {
        size_t done = 0;
        while (done < length_) {
            const ssize_t written = write(fd, buffer_ + done, length_ - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += static_cast<size_t>(written);
        }
        return true;
    }
    void clear() { length_ = 0; }

private:
    void append(const char* data, size_t count) {
        count = std::min(count, sizeof buffer_ - length_);
        memcpy(buffer_ + length_, data, count);
        length_ += count;
    }
    char buffer_[kMaxCrashReportBytes];
    size_t length_ = 0;
};

// One report at a time: the handler is serialised by gReportBusy.
Report gReport;
std::atomic_flag gReportBusy = ATOMIC_FLAG_INIT;

void frameLine(Report& report, int index, uintptr_t pc) {
    report.text("#");
    report.number(index);
    const Module* module = moduleOf(pc);
    if (module) {
        report.text(" ");
        report.text(module->name);
        report.text(" ");
        report.text(module->buildId[0] ? module->buildId : "-");
        report.text(" ");
        report.hex(pc - module->bias);
    } else {
        // Outside every known module (generated code, a module loaded since
        // the last refresh): the address alone.
        report.text(" ? - ");
        report.hex(pc);
    }
    report.text("\n");
}

uintptr_t interruptedPc(const void* context) {
    if (!context) return 0;
    const auto* user = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(user->uc_mcontext.pc);
#else
    return 0;
#endif
}

const char* architecture() {
#if defined(__x86_64__) || defined(__aarch64__)
    return "x64";
#else
    return "x86";
#endif
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void civilFromDays(long long days, int* year, int* month, int* day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

void prepareCrashLocalTime() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) gUtcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
}

void prepareCrashReport() {
    void* warmUp[2];
    backtrace(warmUp, 2);
    prepareCrashLocalTime();
    std::lock_guard<std::mutex> lock(gPrepareMutex);
    ModuleTable* next = gPublished.load() == &gTables[0] ? &gTables[1] : &gTables[0];
    next->count = 0;
    dl_iterate_phdr(addModule, next);
    gPublished.store(next, std::memory_order_release);
}

namespace {

// The alternate stack this thread was given, for the thread's life: at its
// end the stack is switched off before its memory goes, never freed while
// still registered.
class ThreadCrashStack {
public:
    ThreadCrashStack() = default;
    ThreadCrashStack(const ThreadCrashStack&) = delete;
    ThreadCrashStack& operator=(const ThreadCrashStack&) = delete;
    ~ThreadCrashStack() {
        stack_t current{};
        if (memory_ && sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
            current.ss_sp == memory_.get()) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }

    // Registers `memory` (`size` bytes) as the thread's stack; the one it
    // replaces, no longer registered, goes.
    bool install(std::unique_ptr<char[]> memory, size_t size) {
        stack_t stack{};
        stack.ss_sp = memory.get();
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) return false;
        memory_ = std::move(memory);
        return true;
    }

private:
    std::unique_ptr<char[]> memory_;
};

thread_local ThreadCrashStack tCrashStack;

}  // namespace

bool prepareCrashStackForThisThread() {
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    stack_t current{};
    // A stack another party gave the thread (a sanitizer's runtime gives each
    // thread a small one) is kept only when the report fits on it: on one too
    // small the handler faults again and leaves an empty report.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= size) {
        return true;
    }
    std::unique_ptr<char[]> memory(new (std::nothrow) char[size]);
    return memory && tCrashStack.install(std::move(memory), size);
}

CrashClock crashLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = static_cast<long long>(now.tv_sec) + gUtcOffsetSeconds.load(std::memory_order_relaxed);
    long long days = seconds / 86400;
    long long inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    CrashClock clock;
    civilFromDays(days, &clock.year, &clock.month, &clock.day);
    clock.hour = static_cast<int>(inDay / 3600);
    clock.minute = static_cast<int>(inDay / 60 % 60);
    clock.second = static_cast<int>(inDay % 60);
    return clock;
}

int createCrashFile(const char* path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

bool writeCrashReport(int fd, const char* version, int signalNumber, const void* signalInfo, const void* context) {
    // A second thread crashing meanwhile waits for the first report; the
    // first thread's handler then ends the process.
    while (gReportBusy.test_and_set(std::memory_order_acquire)) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    Report& report = gReport;
    report.clear();
    report.text("HalvoClient crash report 1\n");
    report.text("HalvoClient ");
    report.text(version && version[0] ? version : "-");
    report.text("\narch ");
    report.text(architecture());
    report.text("\nsignal ");
    report.number(signalNumber);
    const auto* info = static_cast<const siginfo_t*>(signalInfo);
    report.text(" code ");
    report.number(info ? info->si_code : 0);
    report.text("\nfault address ");
    // Only a fault the kernel raised has an address; a signal sent by a
    // process (abort, kill) carries its sender's pid and uid there instead.
    if (info && info->si_code > 0 &&
        (signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL || signalNumber == SIGFPE))
        report.hex(reinterpret_cast<uintptr_t>(info->si_addr));
    else
        report.text("-");
    char threadName[17] = {};
    prctl(PR_GET_NAME, threadName, 0, 0, 0);
    report.text("\nthread ");
    report.text(threadName[0] ? threadName : "-");
    report.text("\nstack:\n");

    void* frames[kUnwoundFrames];
    const int count = backtrace(frames, kUnwoundFrames);
    const uintptr_t pc = interruptedPc(context);
    // The frames before the interrupted one are this handler's own.
    int first = 0;
    if (pc) {
        first = count;
        for (int i = 0; i < count; ++i)
            if (reinterpret_cast<uintptr_t>(frames[i]) == pc) {
                first = i;
                break;
            }
    }
    int written = 0;
    if (pc && first == count) {
        // The unwinder did not pass the signal frame: the fault's own pc
        // first, then whatever it found.
        frameLine(report, written++, pc);
        first = 0;
    }
    for (int i = first; i < count && written < kMaxFrames; ++i)
        frameLine(report, written++, reinterpret_cast<uintptr_t>(frames[i]));
    report.text("end\n");
    const bool complete = report.writeTo(fd);
    gReportBusy.clear(std::memory_order_release);
    return complete;
}

void closeCrashFile(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace platform::crash
