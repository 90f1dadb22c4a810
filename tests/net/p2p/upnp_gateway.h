#pragma once

// A home router with a real UPnP daemon (miniupnpd) for the UPnP tests: the
// two homes of NetworkTopology, natA's firewall and NAT chains, and
// miniupnpd listening on natA's two LANs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/network_topology.h"
#include "tests/support/string_checks.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// miniupnpc parses its HTTP replies with strtol on an unterminated buffer;
// only the UPnP tests start again without strict string checks.
inline const bool kUpnpStringChecksRelaxed = restartWithoutStrictStringChecks("Upnp");

class UpnpGateway {
public:
    static constexpr int kHttpPort = 5555;

    // A router whose own WAN address is private (it sits behind another
    // NAT): miniupnpd reads it from this interface of natA.
    static constexpr const char* kPrivateWanAddress = "10.20.30.40";

    // Builds the homes; with `daemon` starts miniupnpd in natA. With
    // `privateWan` the daemon's external interface carries
    // kPrivateWanAddress instead of the public WAN address.
    explicit UpnpGateway(bool daemon = true, bool privateWan = false) {
        if (!haveProgram("miniupnpd") || !haveProgram("upnpc") || !haveProgram("nft")) {
            why_ = "miniupnpd, upnpc or nft is not installed";
            return;
        }
        if (!net.buildHomes()) {
            why_ = net.why();
            return;
        }
        const std::string rules = R"(
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname { "lan", "lan2" } oifname "wan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
)";
        if (!net.nft("natA", rules)) {
            why_ = net.why();
            return;
        }
        if (!daemon) return;
        std::string external = "ext_ifname=wan\next_ip=" + std::string(NetworkTopology::kHomeAWan) + "\n";
        if (privateWan) {
            // miniupnpd refuses a private ext_ip outright, but runs on an
            // interface that has one, the way a router behind another NAT does.
            for (const std::vector<std::string>& step :
                 {std::vector<std::string>{"ip", "link", "add", "wanp", "type", "veth", "peer", "name", "wanq"},
                  {"ip", "addr", "add", std::string(kPrivateWanAddress) + "/24", "dev", "wanp"},
                  {"ip", "link", "set", "wanq", "up"},
                  {"ip", "link", "set", "wanp", "up"}}) {
                if (net.exec("natA", step).exitCode != 0) {
                    why_ = "the private WAN interface could not be made";
                    return;
                }
            }
            external = "ext_ifname=wanp\n";
        }
        const std::string conf = dir.path() + "/miniupnpd.conf";
        std::ofstream(conf) << external
                            << "listening_ip=lan\nlistening_ip=lan2\n"
                            << "http_port=" << kHttpPort << "\n"
                            << "enable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                            << "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                            << "allow 1024-65535 192.168.0.0/16 1024-65535\n"
                            << "deny 0-65535 0.0.0.0/0 0-65535\n";
        if (!daemon_.start(net.inside("natA", {"miniupnpd", "-d", "-f", conf, "-P", dir.path() + "/pid"}),
                           dir.path() + "/miniupnpd.log")) {
            why_ = "miniupnpd did not start";
            return;
        }
        if (!waitHttp()) why_ = "miniupnpd did not listen on 192.168.1.1:" + std::to_string(kHttpPort);
    }

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // This gateway's own daemon, from the pid file it writes; 0 when there
    // is none. Other tests run their own daemons at the same time, so a
    // look-up by program name could reach theirs.
    pid_t daemonPid() const {
        long pid = 0;
        std::ifstream(dir.path() + "/pid") >> pid;
        return pid > 0 ? static_cast<pid_t>(pid) : 0;
    }

    // `upnpc` in `role` (the oracle).
    CommandResult upnpc(const std::string& role, std::vector<std::string> args) {
        args.insert(args.begin(), "upnpc");
        return net.exec(role, args);
    }

    NetworkTopology net;

private:
    // Polls a TCP connect to the daemon's control port from lanA, up to a deadline.
    bool waitHttp() {
        EnterNamespace in(net.nsName("lanA"));
        if (!in.ok()) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!daemon_.running()) return false;
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kHttpPort);
            inet_pton(AF_INET, "192.168.1.1", &a.sin_addr);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir dir;
    ChildProcess daemon_;
    std::string why_;
};

}  // namespace halvo::test
