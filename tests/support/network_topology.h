#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"

namespace halvo::test {

// Several network namespaces joined by veth pairs: hosts, home routers and
// chains of routers for the tests of the P2P roads. Nodes are known by a
// role name ("inet", "natA", "lanA", "r1"...); each has its loopback up.
// Addresses are kept inside the namespaces: no link leaves them.
//
// Needs root, `ip` and (for filtering and NAT) `nft`. Check ok() after
// building; why() tells the reason to skip with.
class NetworkTopology {
public:
    NetworkTopology() = default;
    NetworkTopology(const NetworkTopology&) = delete;
    NetworkTopology& operator=(const NetworkTopology&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // A new namespace for `role`; false (and why()) when it could not be made.
    bool addNode(const std::string& role);
    // The namespace of `role`, or null.
    NetworkNamespace* node(const std::string& role) const;
    // The `ip netns` name of `role` (empty when unknown).
    std::string nsName(const std::string& role) const;

    // A veth pair: interface `aIf` with `aAddress` ("10.1.0.1/24") in `a`,
    // `bIf` with `bAddress` in `b`; both up.
    bool link(const std::string& a, const std::string& aIf, const std::string& aAddress,
              const std::string& b, const std::string& bIf, const std::string& bAddress);
    // A route in `role` to `destination` ("default" or a prefix) via `gateway`.
    bool route(const std::string& role, const std::string& destination, const std::string& gateway);
    // IPv4 forwarding in `role`: a router that also sends time-exceeded.
    bool forwarding(const std::string& role, bool on = true);
    // Loads an nftables rule set into `role` (`nft -f -`).
    bool nft(const std::string& role, const std::string& ruleset);

    // Runs a tool inside `role` (`ip netns exec`).
    CommandResult exec(const std::string& role, const std::vector<std::string>& argv) const;
    // The argument vector that runs `argv` inside `role`, for ChildProcess.
    std::vector<std::string> inside(const std::string& role, const std::vector<std::string>& argv) const;

    // The two homes: "inet" in the middle; "natA" (WAN kHomeAWan, LAN
    // 192.168.1.1/24) with "lanA" (192.168.1.2) and a second host "lanA2"
    // (192.168.2.2 on natA's second LAN 192.168.2.1/24); "natB" (WAN
    // kHomeBWan, LAN 192.168.3.1/24) with "lanB" (192.168.3.2). Routers
    // forward; their nftables tables are left to the test (a NAT profile,
    // a UPnP daemon's chains). The WAN addresses are public-looking (a UPnP
    // daemon refuses reserved ones) but never leave the namespaces.
    static constexpr const char* kInetToA = "11.0.1.1";
    static constexpr const char* kHomeAWan = "11.0.1.2";
    static constexpr const char* kInetToB = "11.0.2.1";
    static constexpr const char* kHomeBWan = "11.0.2.2";
    bool buildHomes();

    // A chain "src" - "r1" - ... - "rN" - "dst" of N forwarding routers
    // (N of 0 joins src and dst directly). Link i holds 10.77.i.0/24, the
    // left end .1 and the right end .2. Returns the address of "dst".
    std::string buildChain(int routers);

private:
    bool fail(const std::string& why);

    std::map<std::string, std::unique_ptr<NetworkNamespace>> nodes_;
    std::string why_;
};

// The calling thread works in the namespace of `role` while the object lives:
// sockets it opens and threads it starts are there.
class EnterNamespace {
public:
    explicit EnterNamespace(const std::string& nsName);
    ~EnterNamespace();
    EnterNamespace(const EnterNamespace&) = delete;
    EnterNamespace& operator=(const EnterNamespace&) = delete;
    bool ok() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};

}  // namespace halvo::test
