#pragma once

namespace platform {

// The debugger channel. Linux has no system debugger log, so a line goes to
// standard error when the debug switch is on (HALVO_DEBUG_OUTPUT=1 in the
// environment, or setDebugOutputEnabled), and nowhere otherwise.
void debugOutput(const char* text);

bool debugOutputEnabled();
void setDebugOutputEnabled(bool on);

}  // namespace platform
