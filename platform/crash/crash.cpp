#include "platform/crash/crash.h"

#include "platform/crash/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform::crash {
namespace {

constexpr int kMaxFrames = 64;
constexpr size_t kPathCapacity = 4096;
constexpr size_t kVersionCapacity = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Prepared by the setters, read by the handler: fixed buffers, so the handler
// allocates nothing.
char gCrashFolder[kPathCapacity];
char gBackupFolder[kPathCapacity];
char gVersion[kVersionCapacity] = "Unknow Soft Version";
char gFileName[kPathCapacity];
char gCrashPath[kPathCapacity];
char gBackupPath[kPathCapacity];
std::mutex gSetupMutex;
std::atomic<DumpStep> gDumpStep{nullptr};
std::atomic<DumpFileName> gDumpFileName{nullptr};
// The kernel id of the thread that is writing the crash file, 0 while none
// is: a second thread that faults meanwhile waits for the process to end
// rather than write a second file or end the process under the first.
std::atomic<long> gHandlingThread{0};
// Work buffers of the handler, used only by the thread that holds
// gHandlingThread. Kept off the stack: the handler often runs on a small
// alternate signal stack (a sanitizer's runtime gives each thread one of
// 32 KiB), and path-sized buffers there leave too little for the unwinder.
char gWrittenPath[kPathCapacity];
char gBackupTarget[kPathCapacity];
char gCopyBlock[4096];

void copyText(char* target, size_t capacity, const std::string& text) {
    const size_t length = std::min(text.size(), capacity - 1);
    memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string joined(const char* folder, const char* name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// Called with gSetupMutex held whenever a part of the name changes.
void rebuildPaths() {
#if defined(__x86_64__) || defined(__aarch64__)
    const char* arch = "x64";
#else
    const char* arch = "x86";
#endif
    const std::string name = std::string("crash_") + arch + "_" + gVersion + "_" + std::to_string(getpid()) + ".txt";
    copyText(gFileName, sizeof gFileName, name);
    copyText(gCrashPath, sizeof gCrashPath, gCrashFolder[0] ? joined(gCrashFolder, gFileName) : std::string());
    copyText(gBackupPath, sizeof gBackupPath, gBackupFolder[0] ? joined(gBackupFolder, gFileName) : std::string());
}

void writeText(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void writeNumber(int fd, long value) {
    char digits[24];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && at > 1);
    if (negative) digits[--at] = '-';
    writeText(fd, digits + at);
}

void writeTrace(const char* path, int signalNumber, void* const* frames, int frameCount) {
    if (!path[0]) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeText(fd, "HalvoClient ");
    writeText(fd, gVersion);
    writeText(fd, "\nsignal ");
    writeNumber(fd, signalNumber);
    writeText(fd, "\npid ");
    writeNumber(fd, getpid());
    writeText(fd, "\nstack:\n");
    backtrace_symbols_fd(frames, frameCount, fd);
    close(fd);
}

// Copies the file the dump step wrote into the backup folder under its own
// base name; an existing file there is left alone. Runs only on the handling
// thread, whose buffers it uses.
void backUp(const char* path) {
    if (!gBackupFolder[0]) return;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    char* const target = gBackupTarget;
    const size_t folderLength = strlen(gBackupFolder);
    const bool needsSlash = gBackupFolder[folderLength - 1] != '/';
    if (folderLength + needsSlash + strlen(name) + 1 > sizeof gBackupTarget) return;
    memcpy(target, gBackupFolder, folderLength);
    size_t at = folderLength;
    if (needsSlash) target[at++] = '/';
    memcpy(target + at, name, strlen(name) + 1);

    const int from = open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    const int to = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to >= 0) {
        ssize_t got;
        while ((got = read(from, gCopyBlock, sizeof gCopyBlock)) > 0) {
            const char* at = gCopyBlock;
            while (got > 0) {
                const ssize_t put = write(to, at, static_cast<size_t>(got));
                if (put <= 0) break;
                at += put;
                got -= put;
            }
            if (got > 0) break;
        }
        close(to);
    }
    close(from);
}

}  // namespace

void setCrashDumpPath(const std::string& crashFolder) {
    std::lock_guard<std::mutex> lock(gSetupMutex);
    copyText(gCrashFolder, sizeof gCrashFolder, crashFolder);
    rebuildPaths();
}

void setCrashAppVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(gSetupMutex);
    copyText(gVersion, sizeof gVersion, version);
    rebuildPaths();
}

void setCrashBackupFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gSetupMutex);
    copyText(gBackupFolder, sizeof gBackupFolder, folder);
    rebuildPaths();
}

std::string crashFilePath() {
    std::lock_guard<std::mutex> lock(gSetupMutex);
    return gCrashPath;
}

void setDumpStep(DumpStep step, DumpFileName lastFile) {
    gDumpFileName.store(lastFile);
    gDumpStep.store(step);
}

namespace {

// The user's fatal message on standard error, with the crash file's name
// (never its folder, which names the user).
void reportFatal(int signalNumber, const char* path) {
    writeText(STDERR_FILENO, "HalvoClient: sorry, the program has hit a fatal exception (signal ");
    writeNumber(STDERR_FILENO, signalNumber);
    writeText(STDERR_FILENO, "); see the log file for details.");
    if (path && path[0]) {
        const char* slash = strrchr(path, '/');
        writeText(STDERR_FILENO, " Crash report: ");
        writeText(STDERR_FILENO, slash ? slash + 1 : path);
    }
    writeText(STDERR_FILENO, "\n");
}

// Ends the process by the signal's default action.
[[noreturn]] void dieOf(int signalNumber) {
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    // The signal is blocked while its handler runs: unblock it so the
    // pending one is delivered here.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signalNumber);
}

}  // namespace

void unhandledExceptionFilter(int signalNumber, void* signalInfo, void* context) {
    const long self = syscall(SYS_gettid);
    long idle = 0;
    if (!gHandlingThread.compare_exchange_strong(idle, self)) {
        // The same thread faulting inside the handler ends at once; another
        // thread waits until the first one's report is written and the
        // process ends.
        if (idle == self) dieOf(signalNumber);
        for (;;) pause();
    }
    void* frames[kMaxFrames];
    const int frameCount = backtrace(frames, kMaxFrames);
    if (DumpStep step = gDumpStep.load()) {
        step(signalNumber, signalInfo, context);
        char* const written = gWrittenPath;
        const DumpFileName lastFile = gDumpFileName.load();
        written[0] = '\0';
        if (lastFile && lastFile(written, sizeof gWrittenPath) > 0) backUp(written);
        reportFatal(signalNumber, written);
    } else {
        writeTrace(gCrashPath, signalNumber, frames, frameCount);
        writeTrace(gBackupPath, signalNumber, frames, frameCount);
        reportFatal(signalNumber, gCrashPath);
    }
    // The default action ends the process as the signal would have.
    dieOf(signalNumber);
}

bool installCrashHandler() {
    // backtrace loads its unwinder on first use, which may allocate: do that
    // here rather than inside the handler.
    // It also records the loaded modules for the crash file's frames.
    prepareCrashReport();

    // Never freed: the kernel keeps it registered to the end, and a fault in the
    // exit's last steps (after the statics are gone) must still find it its own.
    static const size_t kStackSize = std::max<size_t>(SIGSTKSZ, 65536);
    static char* const alternateStack = new char[kStackSize];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = kStackSize;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = [](int signalNumber, siginfo_t* info, void* context) {
        unhandledExceptionFilter(signalNumber, info, context);
    };
    // Not reset on entry: a second thread's fault must reach the handler
    // (and wait there) rather than end the process before the report is
    // written.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool installed = true;
    for (int signalNumber : kFatalSignals) installed = sigaction(signalNumber, &action, nullptr) == 0 && installed;
    return installed;
}

}  // namespace platform::crash
