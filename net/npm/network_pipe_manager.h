#pragma once

#include <mutex>

#include "net/npm/npm_server_info.h"

namespace knet::npm {

// The process-wide keeper of the connections to devices. What is built so
// far is its server information: stored and merged by setServerInfo, read
// back by serverInfo. The hand-off of the STUN server to the NAT detector and
// of the record to the P2P context comes with those parts.
//
// Threads: setServerInfo is called on the application's thread after each
// login, while other threads may read; both take the record's mutex.
class NetworkPipeManager {
public:
    static NetworkPipeManager& instance();

    NetworkPipeManager() = default;
    NetworkPipeManager(const NetworkPipeManager&) = delete;
    NetworkPipeManager& operator=(const NetworkPipeManager&) = delete;

    // Unless `keepCurrent`, every field of `info` but its records replaces
    // the held one. Then `info`'s records are merged in: a new key is added,
    // an existing key's record replaced whole; no key is ever removed.
    void setServerInfo(const NPMServerInfo& info, bool keepCurrent);
    // A copy of the held record.
    NPMServerInfo serverInfo() const;

private:
    mutable std::mutex mutex_;
    NPMServerInfo serverInfo_;  // guarded by mutex_
};

}  // namespace knet::npm
