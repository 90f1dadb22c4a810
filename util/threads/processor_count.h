#pragma once

namespace kutil::threads {

// The number of logical processors the system reports, at least 1. Pools
// sized "one worker per processor" use it.
int processorCount();

}  // namespace kutil::threads
