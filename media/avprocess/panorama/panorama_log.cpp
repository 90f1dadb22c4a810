/*
 * Prints log lines to standard output when their level's bit is in a process-wide atomic mask. The
 * mask is tested first, so a masked-out call ends before any time or format work; a mutex then
 * covers prefix, message and flush.
 */
#include "media/avprocess/panorama/panorama_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kmedia::avprocess::panorama {

namespace {
std::atomic<int32_t> logMask{kLogAll};
// Keeps the prefix and message of one line together.
std::mutex outputMutex;

const char* levelName(int32_t level) {
    switch (level) {
        case kLogDebug: return "Debug";
        case kLogInfo: return "Info";
        case kLogWarning: return "Warnning";
        case kLogError: return "Error";
        case kLogFatal: return "Fatal";
        // A level made of two bits, such as 3, passes the mask when either bit is set but prints
        // as this.
        default: return "Undefined";
    }
}
}  // namespace

void panoramaSetLogMask(int32_t mask) { logMask.store(mask, std::memory_order_relaxed); }
int32_t panoramaLogMask() { return logMask.load(std::memory_order_relaxed); }

void panoramaLog(int32_t level, const char* function, int line, const char* format, ...) {
    if ((panoramaLogMask() & level) == 0) return;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this call's own struct, and on failure the stamp stays empty.
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%F %T", &local);
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("[%s %s]-[%s, %d]: ", stamp, levelName(level), function, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace kmedia::avprocess::panorama
