#pragma once

#include <string>

namespace platform {

// Processes by executable file name (the last part of /proc/<pid>/exe, or
// of the command name when the link cannot be read). Exact, case-sensitive.

bool isProcessRunning(const std::string& executableName);
// Sends SIGKILL to every process of this user with that executable name,
// never to this process. The number of processes signalled.
int killProcessesByName(const std::string& executableName);

}  // namespace platform
