#pragma once

#include <cstdint>

namespace kmedia::avprocess::panorama {

// Level bits of the panorama library's log mask.
constexpr int32_t kLogDebug = 1;
constexpr int32_t kLogInfo = 2;
constexpr int32_t kLogWarning = 4;
constexpr int32_t kLogError = 8;
constexpr int32_t kLogFatal = 16;
constexpr int32_t kLogAll = 31;

// The process-wide mask (an atomic: contexts live on several pool threads).
void panoramaSetLogMask(int32_t mask);
int32_t panoramaLogMask();

// One line on the standard output, "[time level]-[function, line]: " and the
// message, when the level's bit is in the mask.
void panoramaLog(int32_t level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace kmedia::avprocess::panorama

#define PANORAMA_LOG(level, ...) ::kmedia::avprocess::panorama::panoramaLog(level, __func__, __LINE__, __VA_ARGS__)
