#pragma once

// A host whose firewall turns UDP to one port away with an ICMP
// "administratively prohibited", as a filtering router does, so that the
// STUN clients meet a real UDP error on 127.0.0.1. Linux hands such a report
// to an unconnected socket only when the socket asked for ICMP reports
// (IP_RECVERR); the next receive then fails with EHOSTUNREACH, which the I/O
// layer passes on as an error. The host is a network namespace of its own,
// so the rule never touches this machine's firewall. Needs root, ip and nft.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"

namespace knet::p2p::test {

class RejectingHost {
public:
    static constexpr int kRejectedPort = 3478;

    RejectingHost() {
        if (!namespace_.ok()) {
            why_ = namespace_.why();
            return;
        }
        if (!halvo::test::haveProgram("nft")) {
            why_ = "nft is not installed";
            return;
        }
        if (!namespace_.ip({"link", "set", "lo", "up"})) {
            why_ = "lo: " + namespace_.lastError();
            return;
        }
        const std::string rules = "table ip reject_stun {\n"
                                  "  chain in {\n"
                                  "    type filter hook input priority 0;\n"
                                  "    udp dport " + std::to_string(kRejectedPort) +
                                  " reject with icmp type admin-prohibited\n"
                                  "  }\n"
                                  "}\n";
        const halvo::test::CommandResult nft =
            halvo::test::runCommand({"ip", "netns", "exec", namespace_.name(), "nft", "-f", "-"}, rules);
        if (nft.exitCode != 0) {
            why_ = "nft: " + nft.err;
            return;
        }
        ok_ = true;
    }

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& name() const { return namespace_.name(); }

private:
    halvo::test::NetworkNamespace namespace_{"reject"};
    bool ok_ = false;
    std::string why_;
};

// The descriptors of this process that are bound IPv4 datagram sockets.
inline std::set<int> udpSockets() {
    std::set<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        int type = 0;
        int domain = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) continue;
        length = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_INET) continue;
        sockaddr_in local{};
        length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_port == 0) continue;
        found.insert(fd);
    }
    closedir(dir);
    return found;
}

// From now on ICMP errors about this socket's datagrams fail its receives.
inline bool askForIcmpReports(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

}  // namespace knet::p2p::test
