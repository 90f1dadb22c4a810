/*
 * Joins named network namespaces into larger networks: addNode() makes a node, link() joins two by
 * a veth pair, and route(), forwarding() and nft() configure them; buildHomes() and buildChain()
 * are fixed layouts made of these steps. Nodes have to exist before a link or route refers to
 * them. A failed step records its reason through fail(), and ok() only asks whether why_ is empty,
 * so one failure marks the whole object for good. EnterNamespace stands apart and moves the
 * calling thread into a namespace and back.
 */
#include "tests/support/network_topology.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace halvo::test {

bool NetworkTopology::fail(const std::string& why) {
    // The first reason is kept, since later steps often fail as a result of it and would hide the
    // cause.
    if (why_.empty()) why_ = why;
    return false;
}

bool NetworkTopology::addNode(const std::string& role) {
    if (nodes_.count(role)) return fail("node " + role + " exists already");
    // Owned here until it is stored in nodes_, so an early return deletes the namespace again.
    auto ns = std::make_unique<NetworkNamespace>(role);
    if (!ns->ok()) return fail(ns->why());
    if (!ns->ip({"link", "set", "lo", "up"})) return fail("loopback of " + role + ": " + ns->lastError());
    nodes_[role] = std::move(ns);
    return true;
}

NetworkNamespace* NetworkTopology::node(const std::string& role) const {
    auto it = nodes_.find(role);
    return it == nodes_.end() ? nullptr : it->second.get();
}

std::string NetworkTopology::nsName(const std::string& role) const {
    auto* n = node(role);
    return n ? n->name() : std::string();
}

bool NetworkTopology::link(const std::string& a, const std::string& aIf, const std::string& aAddress,
                           const std::string& b, const std::string& bIf, const std::string& bAddress) {
    auto* na = node(a);
    auto* nb = node(b);
    if (!na || !nb) return fail("link between unknown nodes " + a + " and " + b);
    // The peer is created directly in the other namespace, so its name need not be free in this
    // one: several nodes can each have an eth0.
    if (!na->ip({"link", "add", aIf, "type", "veth", "peer", "name", bIf, "netns", nb->name()})) {
        return fail("veth " + a + "-" + b + ": " + na->lastError());
    }
    if (!na->ip({"addr", "add", aAddress, "dev", aIf}) || !na->ip({"link", "set", aIf, "up"})) {
        return fail("address in " + a + ": " + na->lastError());
    }
    if (!nb->ip({"addr", "add", bAddress, "dev", bIf}) || !nb->ip({"link", "set", bIf, "up"})) {
        return fail("address in " + b + ": " + nb->lastError());
    }
    return true;
}

bool NetworkTopology::route(const std::string& role, const std::string& destination, const std::string& gateway) {
    auto* n = node(role);
    if (!n) return fail("route in unknown node " + role);
    if (!n->ip({"route", "add", destination, "via", gateway})) return fail("route in " + role + ": " + n->lastError());
    return true;
}

bool NetworkTopology::forwarding(const std::string& role, bool on) {
    const CommandResult r = exec(role, {"sysctl", "-q", "-w", std::string("net.ipv4.ip_forward=") + (on ? "1" : "0")});
    if (r.exitCode != 0) return fail("forwarding in " + role + ": " + r.err);
    return true;
}

bool NetworkTopology::nft(const std::string& role, const std::string& ruleset) {
    if (!haveProgram("nft")) return fail("nft is not installed");
    const CommandResult r = runCommand(inside(role, {"nft", "-f", "-"}), ruleset);
    if (r.exitCode != 0) return fail("nft in " + role + ": " + r.err);
    return true;
}

std::vector<std::string> NetworkTopology::inside(const std::string& role, const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", nsName(role)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

CommandResult NetworkTopology::exec(const std::string& role, const std::vector<std::string>& argv) const {
    if (!node(role)) return CommandResult{};
    return runCommand(inside(role, argv));
}

bool NetworkTopology::buildHomes() {
    for (const char* role : {"inet", "natA", "lanA", "lanA2", "natB", "lanB"}) {
        if (!addNode(role)) return false;
    }
    // Links come before routes, because a gateway must be reachable through an address already
    // set. The chain of && stops at the first failure. The inet node gets no route to the 192.168
    // networks, so replies find their way back to a LAN host only once the test's rules translate
    // its source address.
    return link("inet", "wanA", std::string(kInetToA) + "/24", "natA", "wan", std::string(kHomeAWan) + "/24") &&
           link("inet", "wanB", std::string(kInetToB) + "/24", "natB", "wan", std::string(kHomeBWan) + "/24") &&
           link("natA", "lan", "192.168.1.1/24", "lanA", "eth0", "192.168.1.2/24") &&
           link("natA", "lan2", "192.168.2.1/24", "lanA2", "eth0", "192.168.2.2/24") &&
           link("natB", "lan", "192.168.3.1/24", "lanB", "eth0", "192.168.3.2/24") &&
           route("lanA", "default", "192.168.1.1") && route("lanA2", "default", "192.168.2.1") &&
           route("lanB", "default", "192.168.3.1") && route("natA", "default", kInetToA) &&
           route("natB", "default", kInetToB) && forwarding("natA") && forwarding("natB") && forwarding("inet");
}

std::string NetworkTopology::buildChain(int routers) {
    std::vector<std::string> roles{"src"};
    for (int i = 1; i <= routers; ++i) roles.push_back("r" + std::to_string(i));
    roles.push_back("dst");
    for (const auto& r : roles) {
        if (!addNode(r)) return {};
    }
    const int links = routers + 1;
    for (int i = 0; i < links; ++i) {
        const std::string net = "10.77." + std::to_string(i) + ".";
        if (!link(roles[i], "right", net + "1/24", roles[i + 1], "left", net + "2/24")) return {};
    }
    // Everything left of a node is reached through its left neighbour,
    // everything right through its right one.
    for (int n = 0; n < int(roles.size()); ++n) {
        // The left neighbour is the .1 end of link n - 1. With two routers, r1 (n = 1) gets its
        // default route via 10.77.0.1.
        if (n > 0 && !route(roles[n], "default", "10.77." + std::to_string(n - 1) + ".1")) return {};
        for (int i = n + 1; i < links; ++i) {
            if (!route(roles[n], "10.77." + std::to_string(i) + ".0/24", "10.77." + std::to_string(n) + ".2")) return {};
        }
        if (n > 0 && n < int(roles.size()) - 1 && !forwarding(roles[n])) return {};
    }
    return "10.77." + std::to_string(links - 1) + ".2";
}

EnterNamespace::EnterNamespace(const std::string& nsName) {
    // A network namespace belongs to a thread; /proc/self would show the main thread's, which may
    // differ from the caller's.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + nsName).c_str(), O_RDONLY | O_CLOEXEC);
    // Enters only with the original namespace open, as the destructor needs that descriptor to
    // return.
    if (original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) entered_ = true;
    if (target >= 0) close(target);
}

EnterNamespace::~EnterNamespace() {
    // Acts on the calling thread, so the object has to be destroyed on the thread that made it.
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
}

}  // namespace halvo::test
