/*
 * Writes text to standard error while a process-wide atomic switch is on.
 */
#include "platform/debug_output/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<bool>& enabledFlag() {
    // The environment is read once, on first use; unset, empty or "0" starts the switch off, and
    // setDebugOutputEnabled can change it later.
    static std::atomic<bool> flag{[] {
        const char* v = std::getenv("HALVO_DEBUG_OUTPUT");
        return v && std::strcmp(v, "0") != 0 && *v != '\0';
    }()};
    return flag;
}

}  // namespace

void debugOutput(const char* text) {
    if (!text || !enabledFlag().load(std::memory_order_relaxed)) return;
    std::fputs(text, stderr);
}

bool debugOutputEnabled() { return enabledFlag().load(std::memory_order_relaxed); }

void setDebugOutputEnabled(bool on) { enabledFlag().store(on, std::memory_order_relaxed); }

}  // namespace platform
