#include "app/crash/crash_dump_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/crash/crash_report.h"

namespace {

constexpr size_t kPathCapacity = 4096;
constexpr size_t kVersionCapacity = 128;
// Taken names tried with "_1" .. "_N" before the write gives up.
constexpr int kMaxNameSuffix = 999;

// Fixed buffers prepared by the setters, read by the handler, so that the
// handler allocates nothing. gSetupMutex guards gPattern and gVersion against
// concurrent setters; the handler reads them without it (the setters run
// before a crash can happen). gLast is guarded by the spin flag gLastBusy
// (a mutex may not be taken inside a signal handler).
std::mutex gSetupMutex;
char gPattern[kPathCapacity];
char gVersion[kVersionCapacity];
char gLast[kPathCapacity];
std::atomic_flag gLastBusy = ATOMIC_FLAG_INIT;

void copyText(char* target, size_t capacity, const char* text, size_t length) {
    if (length >= capacity) length = capacity - 1;
    memcpy(target, text, length);
    target[length] = '\0';
}

std::string defaultPattern() {
    std::string data;
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data = xdg;
    else if (const char* home = getenv("HOME"); home && home[0])
        data = std::string(home) + "/.local/share";
    else
        data = ".";
    return data + "/Quorvex/HalvoClient/log/crash/crash.dmp";
}

// Fills gPattern with the default once, before the first use.
void ensurePattern() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lock(gSetupMutex);
        if (gPattern[0]) return;
        const std::string pattern = defaultPattern();
        copyText(gPattern, sizeof gPattern, pattern.data(), pattern.size());
    });
}

// The default is in place before main, so that a crash before the shell's
// start-up never has to build it inside the handler.
const struct DefaultPattern {
    DefaultPattern() { ensurePattern(); }
} gDefaultPattern;

// Bounded text building without allocation.
struct Name {
    char text[kPathCapacity];
    size_t length = 0;
    bool overflow = false;

    void append(const char* value, size_t count) {
        if (length + count >= sizeof text) {
            overflow = true;
            count = sizeof text - 1 - length;
        }
        memcpy(text + length, value, count);
        length += count;
        text[length] = '\0';
    }
    void append(const char* value) { append(value, strlen(value)); }
    void digits(int value, int width) {
        char buffer[12];
        int at = sizeof buffer;
        unsigned magnitude = value < 0 ? 0u : static_cast<unsigned>(value);
        do {
            buffer[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0 && at > 0);
        while (static_cast<int>(sizeof buffer) - at < width && at > 0) buffer[--at] = '0';
        append(buffer + at, sizeof buffer - at);
    }
};

const char* processorName() {
#if defined(__x86_64__) || defined(__aarch64__)
    return "x64";
#else
    return "x86";
#endif
}

}  // namespace

int CrashDumpWriter::handleException(int signalNumber, void* signalInfo, void* context) {
    writeDump(signalNumber, signalInfo, context);
    return 1;
}

int CrashDumpWriter::writeDump(int signalNumber, void* signalInfo, void* context) {
    // The last path names the file of this crash or nothing: a failure must
    // not hand the caller an earlier crash's file as this one's.
    while (gLastBusy.test_and_set(std::memory_order_acquire)) {
    }
    gLast[0] = '\0';
    gLastBusy.clear(std::memory_order_release);

    // The extension starts at the last "." of the file name; a "." in a
    // folder name does not count. Without one the name has no extension.
    const char* pattern = gPattern;
    const size_t patternLength = strlen(pattern);
    if (patternLength == 0) return -ENOENT;
    const char* slash = strrchr(pattern, '/');
    const char* dot = strrchr(pattern, '.');
    if (dot && slash && dot < slash) dot = nullptr;
    const size_t stemLength = dot ? static_cast<size_t>(dot - pattern) : patternLength;

    const platform::crash::CrashClock now = platform::crash::crashLocalTime();
    // One name buffer, the stem kept and each try's suffix written after it:
    // this runs in the signal handler, often on a small alternate stack.
    Name name;
    name.append(pattern, stemLength);
    name.append("_");
    name.append(processorName());
    name.append("_");
    if (gVersion[0]) {
        name.append(gVersion);
        name.append("_");
    }
    name.digits(now.year, 4);
    name.append("-");
    name.digits(now.month, 2);
    name.append("-");
    name.digits(now.day, 2);
    name.append(" ");
    name.digits(now.hour, 2);
    name.append("-");
    name.digits(now.minute, 2);
    name.append("-");
    name.digits(now.second, 2);
    if (name.overflow) return -ENAMETOOLONG;
    const size_t baseLength = name.length;

    int fd = -EEXIST;
    for (int suffix = 0; suffix <= kMaxNameSuffix && fd == -EEXIST; ++suffix) {
        name.length = baseLength;
        name.text[baseLength] = '\0';
        if (suffix > 0) {
            name.append("_");
            name.digits(suffix, 1);
        }
        if (dot) name.append(dot);
        if (name.overflow) return -ENAMETOOLONG;
        fd = platform::crash::createCrashFile(name.text);
    }
    if (fd < 0) return fd;

    // Remembered only once the file exists: the caller copies it.
    while (gLastBusy.test_and_set(std::memory_order_acquire)) {
    }
    copyText(gLast, sizeof gLast, name.text, name.length);
    gLastBusy.clear(std::memory_order_release);

    const bool written = platform::crash::writeCrashReport(fd, gVersion, signalNumber, signalInfo, context);
    platform::crash::closeCrashFile(fd);
    return written ? 0 : -EIO;
}

std::string CrashDumpWriter::lastDumpPath() {
    while (gLastBusy.test_and_set(std::memory_order_acquire)) {
    }
    std::string last = gLast;
    gLastBusy.clear(std::memory_order_release);
    return last;
}

size_t CrashDumpWriter::copyLastDumpPath(char* buffer, size_t capacity) {
    while (gLastBusy.test_and_set(std::memory_order_acquire)) {
    }
    const size_t length = strlen(gLast);
    const bool fits = capacity > length;
    if (fits) memcpy(buffer, gLast, length + 1);
    gLastBusy.clear(std::memory_order_release);
    return fits ? length : 0;
}

void CrashDumpWriter::setDumpPath(const std::string& pattern) {
    ensurePattern();
    std::lock_guard<std::mutex> lock(gSetupMutex);
    copyText(gPattern, sizeof gPattern, pattern.data(), pattern.size());
    platform::crash::prepareCrashLocalTime();
}

std::string CrashDumpWriter::dumpPath() {
    ensurePattern();
    std::lock_guard<std::mutex> lock(gSetupMutex);
    return gPattern;
}

void CrashDumpWriter::setVersionTag(const std::string& version) {
    // The tag becomes part of a file name: a separator in it must not lead
    // the file into another folder.
    std::string tag = version;
    for (char& c : tag)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    std::lock_guard<std::mutex> lock(gSetupMutex);
    copyText(gVersion, sizeof gVersion, tag.data(), tag.size());
}
