#pragma once

#include <string>

namespace platform {

// The named mutex of a single-instance program: a lock file held by flock.
// The lock goes with the process that holds it, however it ends.

// The folder of the lock files: $XDG_RUNTIME_DIR, else a 0700 folder of this
// user under /tmp. Empty when neither can be used.
std::string instanceLockFolder();

// True when another holder (another process, or an earlier call of this one)
// has the lock `name`; false when this call took it, and it is then held until
// the process ends. A name that cannot be a file name, or a folder that cannot
// be used, gives false: the check never keeps the program from starting.
bool isInstanceLockHeld(const std::string& name);

}  // namespace platform
