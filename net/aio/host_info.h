#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/aio/monotonic_clock.h"
#include "util/error_holder.h"

namespace knet::aio {

// One resolved address of a host. `family` is the platform's AF_INET or
// AF_INET6, so it can go straight into a socket address.
struct HostAddress {
    int32_t family = 0;
    std::string ip;
};

// What the cache knows of one host name.
struct HostEntry {
    // Index into `addresses` of the address handed out last.
    uint64_t cursor = 0;
    // In the order they were added; at most HostInfo::kMaxAddresses.
    std::vector<HostAddress> addresses;
    // The address that last led to a working connection; empty ip when none.
    HostAddress preferred;
    // Monotonic milliseconds after which `addresses` is stale; 0 never.
    int64_t expiresAt = 0;
};

// The process-wide cache of resolved host names. A connect asks it for an
// address, moves to the next one when the connect fails, and reports which
// address worked; resolutions (its own blocking one, or an asynchronous
// resolver's results) fill it. Entries go stale five minutes after their last
// addition; the address that worked survives that and is handed out once the
// list is used up.
//
// Threads: every operation may be called from any thread. getHostInfo runs
// the blocking system resolution without the lock and takes it once per
// added address.
class HostInfo {
public:
    // Injectable so that expiry can be tested without waiting.
    using Clock = MonotonicClock;

    // The cache's own codes.
    enum Code : int32_t {
        // getHostInfo: empty host name. getAddress: the entry has gone stale
        // and must be resolved again.
        kEmptyHostOrExpired = -1,
        // No entry for the host, or it has no addresses; resolution failed.
        kNoEntry = -3,
        // addAddress: the host is full. nextAddress: no next address.
        // getAddress: no address left and no preferred one.
        kNoAddress = -4,
    };

    static constexpr size_t kMaxAddresses = 11;
    static constexpr int64_t kLifetimeMs = 300000;

    // Builds an empty cache reading time from `clock` (the system's monotonic
    // clock when empty) and flushes the system resolver cache once.
    explicit HostInfo(Clock clock = {});
    virtual ~HostInfo();

    HostInfo(const HostInfo&) = delete;
    HostInfo& operator=(const HostInfo&) = delete;

    // The one cache of the process, built on first use.
    static HostInfo& instance();

    // Blocking resolution of `host` (TCP stream addresses, IPv4 and IPv6)
    // that appends what it finds; `service` empty means none.
    // kEmptyHostOrExpired for an empty host, kNoEntry when resolution fails.
    kutil::ErrorHolder getHostInfo(const std::string& host, const std::string& service);

    // Appends one address (no duplicate check) and renews the entry's
    // lifetime. kNoAddress when the host already holds kMaxAddresses.
    kutil::ErrorHolder addAddress(const std::string& host, const std::string& ip, int32_t family);

    // The address at the cursor, or the preferred one once the list is used
    // up. kNoEntry, kEmptyHostOrExpired or kNoAddress.
    kutil::ErrorHolder getAddress(const std::string& host, std::string& ip, int32_t& family);

    // Advances the cursor and gives that address. kNoEntry or kNoAddress.
    kutil::ErrorHolder nextAddress(const std::string& host, std::string& ip, int32_t& family);

    // Records (worked) or forgets (!worked) `ip` as the host's preferred
    // address; only an address the host holds counts. Always succeeds.
    kutil::ErrorHolder markAddress(const std::string& host, const std::string& ip, bool worked);

    // Forgets every host and flushes the system resolver cache.
    void clear();

    // Flushes the system resolver cache: 0 on success, -1 otherwise.
    int reloadNameServer();

private:
    const Clock clock_;

    // Guards entries_.
    std::mutex mutex_;
    std::map<std::string, HostEntry> entries_;
};

}  // namespace knet::aio
