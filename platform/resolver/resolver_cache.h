#pragma once

namespace platform {

// Drops what the system resolver holds (re-reads resolv.conf for this
// process), so that the next look-up asks the name servers afresh.
// Returns true on success.
bool flushResolverCache();

}  // namespace platform
