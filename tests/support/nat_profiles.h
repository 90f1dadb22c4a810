#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tests/support/network_namespace.h"

namespace halvo::test {

// What a NAT router between a client and the internet does to UDP, each
// built with nftables rules in the router's namespace.
enum class NatProfile {
    Open,            // routed, no NAT
    FullCone,        // 1:1 snat/dnat
    Restricted,      // 1:1, inbound only from (remote address . internal port) seen going out
    PortRestricted,  // masquerade
    Symmetric,       // masquerade random,fully-random
    Firewall,        // routed, inbound only for established flows
    Blocked,         // UDP dropped
};

const char* natProfileName(NatProfile profile);
// The nftables rule set of `profile` for a router whose WAN link is "wan"
// with address `wanIp` and whose one LAN host is `lanIp`.
std::string natProfileRules(NatProfile profile, const std::string& wanIp, const std::string& lanIp);

// Three namespaces: `inet` (a server on kServerIp and kSecondIp), `natA`
// (the router, WAN kWanIp) and `lanA` (the client, kLanIp behind it).
class NatTopology {
public:
    static constexpr const char* kServerIp = "198.51.100.1";
    static constexpr const char* kSecondIp = "198.51.100.2";
    static constexpr const char* kWanIp = "198.51.100.10";
    static constexpr const char* kLanIp = "10.0.0.2";

    explicit NatTopology(NatProfile profile);

    // False with a reason in why() when the topology could not be built.
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    NetworkNamespace& inet() { return inet_; }
    NetworkNamespace& natA() { return natA_; }
    NetworkNamespace& lanA() { return lanA_; }

private:
    bool build(NatProfile profile);
    bool fail(const std::string& why);

    NetworkNamespace inet_{"inet"};
    NetworkNamespace natA_{"natA"};
    NetworkNamespace lanA_{"lanA"};
    bool ok_ = false;
    std::string why_;
};

// Runs `body` on a new thread that has entered namespace `name` (sockets
// made there belong to it) and waits for it. False when it could not enter.
bool runOnThreadInNamespace(const std::string& name, const std::function<void()>& body);

}  // namespace halvo::test
