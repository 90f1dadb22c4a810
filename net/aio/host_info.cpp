/*
 * Keeps resolved addresses per host name and hands them out one at a time, so that a failed
 * connect can move on without resolving again. getHostInfo resolves with no lock held and files
 * each result through addAddress; getAddress reads at the entry's cursor, nextAddress moves that
 * cursor, and markAddress picks the fallback used once the list has run out. These operations
 * share entries_ under mutex_, which is not recursive, so none of them may call another while
 * holding it. An entry must be filled before getAddress or nextAddress can answer for its host.
 */
#include "net/aio/host_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/resolver/resolver_cache.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

const char kTag[] = "AIO";

// The test subtracts b from the maximum because computing a + b first would already overflow. With
// a 10 below the maximum and b 300000 the result is the maximum; a wrapped negative value would
// fail getAddress's expiresAt > 0 test and never go stale.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
        return std::numeric_limits<int64_t>::max();
    }
    return a + b;
}

void give(const HostAddress& address, std::string& ip, int32_t& family) {
    ip = address.ip;
    family = address.family;
}

// The system's text for a resolver failure, on one line.
std::string resolverErrorText(int code, int savedErrno) {
    char text[1024];
    if (code == EAI_SYSTEM) {
        // This relies on the strerror_r that returns a pointer: the message may lie outside the
        // buffer, so the result is used and not text itself.
        const char* message = strerror_r(savedErrno, text, sizeof text);
        return message ? message : "";
    }
    return gai_strerror(code);
}

}  // namespace

// An empty clock is replaced here, so that the other methods can call clock_ without testing it.
HostInfo::HostInfo(Clock clock) : clock_(clock ? std::move(clock) : Clock(&monotonicMs)) {
    reloadNameServer();
}

HostInfo::~HostInfo() = default;

HostInfo& HostInfo::instance() {
    static HostInfo cache;
    return cache;
}

kutil::ErrorHolder HostInfo::getHostInfo(const std::string& host, const std::string& service) {
    if (host.empty()) return kutil::makeError(kEmptyHostOrExpired);

    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type and protocol keeps one address from coming back once per socket type,
    // which would use up several of the kMaxAddresses slots.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const int code =
        getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &results);
    // EAI_SYSTEM leaves its reason in errno, so it is saved before another call can change it.
    const int savedErrno = errno;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(results, &freeaddrinfo);
    if (code != 0 || !results) {
        const std::string text = resolverErrorText(code, savedErrno);
        kutil::Log::print(4, kTag, "HostInfo getaddrinfo error, domain:%s ret: %d[system: %s]\n",
                          host.c_str(), code, text.c_str());
        return kutil::makeError(kNoEntry);
    }
    if (results->ai_canonname) {
        kutil::Log::print(0, kTag, "HostInfo getDNS [%s]\n", results->ai_canonname);
    }

    for (const addrinfo* result = results; result; result = result->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (result->ai_family == AF_INET) {
            address = &reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
        } else if (result->ai_family == AF_INET6) {
            address = &reinterpret_cast<const sockaddr_in6*>(result->ai_addr)->sin6_addr;
        } else {
            continue;
        }
        if (!inet_ntop(result->ai_family, address, text, sizeof text)) continue;
        // A full host refuses the remaining results too, so the loop stops; the resolution still
        // counts as a success.
        if (addAddress(host, text, result->ai_family)) {
            kutil::Log::print(4, kTag, "getHostInfo %s Cache is full then break\n", host.c_str());
            break;
        }
        kutil::Log::print(0, kTag, "[DNS add]%s->%s\n", host.c_str(), text);
    }
    return nullptr;
}

kutil::ErrorHolder HostInfo::addAddress(const std::string& host, const std::string& ip,
                                        int32_t family) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEntry& entry = entries_[host];
    // The test comes before the renewal, so a refused address does not lengthen the entry's
    // lifetime.
    if (entry.addresses.size() >= kMaxAddresses) return kutil::makeError(kNoAddress);
    entry.addresses.push_back({family, ip});
    // Each addition moves the expiry of the whole list: at clock 1000 it becomes 301000, for older
    // addresses as well.
    entry.expiresAt = saturatingAdd(clock_(), kLifetimeMs);
    return nullptr;
}

kutil::ErrorHolder HostInfo::getAddress(const std::string& host, std::string& ip, int32_t& family) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(host);
    if (it == entries_.end()) return kutil::makeError(kNoEntry);
    HostEntry& entry = it->second;

    // The bound itself is still fresh: with expiresAt 301000 a call at 301000 gets an address and
    // one at 301001 is told to resolve again. The preferred address is kept but not offered on
    // this path.
    if (entry.expiresAt > 0 && entry.expiresAt < clock_()) {
        // expiresAt stays, so every call answers "stale" until the next
        // resolution adds an address.
        entry.addresses.clear();
        entry.cursor = 0;
        kutil::Log::print(1, kTag, "domain:%s will resolution again", host.c_str());
        return kutil::makeError(kEmptyHostOrExpired);
    }
    if (entry.cursor < entry.addresses.size()) {
        give(entry.addresses[entry.cursor], ip, family);
        return nullptr;
    }
    // Reaching this point with cursor 0 means the list is empty; any other value means nextAddress
    // ran off its end.
    if (entry.cursor != 0) {
        // Every address has been tried: start over with a fresh resolution,
        // and meanwhile fall back on the one that worked last.
        entry.addresses.clear();
        entry.cursor = 0;
    }
    if (entry.preferred.ip.empty()) return kutil::makeError(kNoAddress);
    give(entry.preferred, ip, family);
    return nullptr;
}

kutil::ErrorHolder HostInfo::nextAddress(const std::string& host, std::string& ip,
                                         int32_t& family) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(host);
    if (it == entries_.end() || it->second.addresses.empty()) return kutil::makeError(kNoEntry);
    HostEntry& entry = it->second;
    // The cursor stays past the end when there is no next address, so the
    // next getAddress starts over.
    if (entry.cursor < entry.addresses.size()) ++entry.cursor;
    if (entry.cursor >= entry.addresses.size()) return kutil::makeError(kNoAddress);
    give(entry.addresses[entry.cursor], ip, family);
    return nullptr;
}

kutil::ErrorHolder HostInfo::markAddress(const std::string& host, const std::string& ip,
                                         bool worked) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(host);
    if (it == entries_.end()) return nullptr;
    HostEntry& entry = it->second;
    for (const HostAddress& address : entry.addresses) {
        if (address.ip != ip) continue;
        if (worked) {
            if (entry.preferred.ip != ip) entry.preferred = address;
        } else if (entry.preferred.ip == ip) {
            entry.preferred = HostAddress{};
        }
        break;
    }
    return nullptr;
}

void HostInfo::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    // reloadNameServer takes no lock of its own, so it can run while mutex_ is held.
    reloadNameServer();
}

int HostInfo::reloadNameServer() {
    kutil::Log::print(3, kTag, "LumHostInfo reload name server\n");
    return platform::flushResolverCache() ? 0 : -1;
}

}  // namespace knet::aio
