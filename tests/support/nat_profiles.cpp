/*
 * Builds a client, a router and an internet side from three network namespaces joined by veth
 * pairs, then loads the nftables rules that give the router its behaviour towards UDP. The
 * constructor runs build(), which stops at the first failed step with the reason in why_; ok_
 * turns true only when each step succeeded. natProfileRules() only makes text, so it needs no
 * topology, while runOnThreadInNamespace() lets a test open sockets on one of the sides.
 */
#include "tests/support/nat_profiles.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace halvo::test {

const char* natProfileName(NatProfile profile) {
    switch (profile) {
    case NatProfile::Open: return "open";
    case NatProfile::FullCone: return "full cone";
    case NatProfile::Restricted: return "restricted";
    case NatProfile::PortRestricted: return "port-restricted";
    case NatProfile::Symmetric: return "symmetric";
    case NatProfile::Firewall: return "firewall";
    case NatProfile::Blocked: return "blocked";
    }
    return "?";
}

NatTopology::NatTopology(NatProfile profile) { ok_ = build(profile); }

bool NatTopology::fail(const std::string& why) {
    why_ = why;
    return false;
}

std::string natProfileRules(NatProfile profile, const std::string& wan, const std::string& lan) {
    const std::string oneToOne =
        "table ip nat {\n"
        " chain pre { type nat hook prerouting priority -100; iifname \"wan\" ip daddr " + wan +
        " dnat to " + lan + "\n }\n"
        " chain post { type nat hook postrouting priority 100; oifname \"wan\" ip saddr " + lan +
        " snat to " + wan + "\n }\n"
        "}\n";
    switch (profile) {
    case NatProfile::Open: return {};
    case NatProfile::FullCone: return oneToOne;
    case NatProfile::Restricted:
        return oneToOne +
               "table ip filter {\n"
               " set seen { type ipv4_addr . inet_service; flags dynamic; }\n"
               " chain through { type filter hook forward priority 0;\n"
               "  oifname \"wan\" meta l4proto udp add @seen { ip daddr . udp sport }\n"
               "  iifname \"wan\" meta l4proto udp ip saddr . udp dport @seen accept\n"
               "  iifname \"wan\" meta l4proto udp drop\n"
               " }\n"
               "}\n";
    case NatProfile::PortRestricted:
        // masquerade keeps the source port where it can, and with no dnat rule only replies to
        // flows the client opened are translated back to it.
        return "table ip nat {\n"
               " chain post { type nat hook postrouting priority 100; oifname \"wan\" masquerade\n }\n"
               "}\n";
    case NatProfile::Symmetric:
        // The source port is picked at random for each new flow, so the port one server sees does
        // not tell which port another will see.
        return "table ip nat {\n"
               " chain post { type nat hook postrouting priority 100; oifname \"wan\" masquerade random,fully-random\n }\n"
               "}\n";
    case NatProfile::Firewall:
        // Traffic from the LAN matches neither rule and passes, as a chain without a policy
        // accepts; a first packet from the WAN side is dropped.
        return "table ip filter {\n"
               " chain through { type filter hook forward priority 0;\n"
               "  iifname \"wan\" ct state established,related accept\n"
               "  iifname \"wan\" drop\n"
               " }\n"
               "}\n";
    case NatProfile::Blocked:
        return "table ip filter {\n"
               " chain through { type filter hook forward priority 0; meta l4proto udp drop\n }\n"
               "}\n";
    }
    return {};
}

namespace {

std::string nftRules(NatProfile profile) { return natProfileRules(profile, NatTopology::kWanIp, NatTopology::kLanIp); }

}  // namespace

bool NatTopology::build(NatProfile profile) {
    for (NetworkNamespace* ns : {&inet_, &natA_, &lanA_}) {
        if (!ns->ok()) return fail(ns->why());
    }
    // Both veth pairs are made from the router, with the far end placed in the neighbour's
    // namespace as eth0. These steps run first because the inet and lanA steps configure that
    // eth0.
    const std::vector<std::vector<std::string>> natSteps = {
        {"link", "add", "wan", "type", "veth", "peer", "name", "eth0", "netns", inet_.name()},
        {"link", "add", "lan", "type", "veth", "peer", "name", "eth0", "netns", lanA_.name()},
        {"addr", "add", std::string(kWanIp) + "/24", "dev", "wan"},
        {"addr", "add", "10.0.0.1/24", "dev", "lan"},
        {"link", "set", "wan", "up"},
        {"link", "set", "lan", "up"},
        {"link", "set", "lo", "up"},
    };
    for (const auto& step : natSteps) {
        if (!natA_.ip(step)) return fail("natA: " + natA_.lastError());
    }
    const std::vector<std::vector<std::string>> inetSteps = {
        {"addr", "add", std::string(kServerIp) + "/24", "dev", "eth0"},
        {"addr", "add", std::string(kSecondIp) + "/24", "dev", "eth0"},
        {"link", "set", "eth0", "up"},
        {"link", "set", "lo", "up"},
    };
    for (const auto& step : inetSteps) {
        if (!inet_.ip(step)) return fail("inet: " + inet_.lastError());
    }
    // Without NAT the internet side needs the way back to the LAN.
    if ((profile == NatProfile::Open || profile == NatProfile::Firewall) &&
        !inet_.ip({"route", "add", "10.0.0.0/24", "via", kWanIp})) {
        return fail("inet route: " + inet_.lastError());
    }
    const std::vector<std::vector<std::string>> lanSteps = {
        {"addr", "add", std::string(kLanIp) + "/24", "dev", "eth0"},
        {"link", "set", "eth0", "up"},
        {"link", "set", "lo", "up"},
        {"route", "add", "default", "via", "10.0.0.1"},
    };
    for (const auto& step : lanSteps) {
        if (!lanA_.ip(step)) return fail("lanA: " + lanA_.lastError());
    }
    // The setting belongs to the network namespace, so it is written from inside natA; without it
    // the router would not pass packets between its links.
    const CommandResult forward =
        runCommand({"ip", "netns", "exec", natA_.name(), "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    if (forward.exitCode != 0) return fail("ip_forward: " + forward.err);
    const std::string rules = nftRules(profile);
    if (!rules.empty()) {
        const CommandResult nft = runCommand({"ip", "netns", "exec", natA_.name(), "nft", "-f", "-"}, rules);
        if (nft.exitCode != 0) return fail("nft: " + nft.err);
    }
    return true;
}

bool runOnThreadInNamespace(const std::string& name, const std::function<void()>& body) {
    bool entered = false;
    // setns moves only the calling thread, so a thread of its own leaves the caller's namespace as
    // it was.
    std::thread worker([&] {
        const std::string path = "/run/netns/" + name;
        const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        entered = setns(ns, CLONE_NEWNET) == 0;
        close(ns);
        if (entered) body();
    });
    worker.join();
    return entered;
}

}  // namespace halvo::test
