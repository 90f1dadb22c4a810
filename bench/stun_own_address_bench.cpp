// Time to the own public address: the STUN attempt's first phase (STUN
// query on its punching socket, LAN address, no UPnP router) behind a
// port-restricted NAT, against the stun tool's single mapping test
// (`stun <server> 1 -v`, verbose so that it names the address it learnt)
// from the same client namespace and the same stund.
// Needs root, nft, stund and stun.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/support/ratio_main.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace {

using halvo::test::NatProfile;
using halvo::test::NatTopology;

// Members are destroyed in reverse order, so the server object goes while the namespaces it was
// started in still exist.
struct Lab {
    std::unique_ptr<NatTopology> net;
    halvo::test::StunServer server;
    bool ready = false;
};

Lab& lab() {
    static Lab l;
    // net is set even when the setup fails, so it is tried once only; the second benchmark then
    // sees ready as false and skips as well.
    if (!l.net) {
        l.net = std::make_unique<NatTopology>(NatProfile::PortRestricted);
        // Each step needs the one before: the topology, then stund started in its inet namespace,
        // then the wait for its UDP port. The wait runs inside that namespace because a socket
        // bound there is not visible from outside.
        l.ready = l.net->ok() &&
                  l.server.start(NatTopology::kServerIp, NatTopology::kSecondIp,
                                 {"ip", "netns", "exec", l.net->inet().name()}) &&
                  l.net->inet().runInside([]() -> std::string {
                      return halvo::test::waitForUdpPort(3478, 10000) ? "up" : "";
                  }) == "up";
    }
    return l;
}

// One first phase; the public address it learnt, or empty.
std::string ownAddressOnce(const std::string& lanNamespace) {
    std::string address;
    // A socket belongs to the network namespace of the thread that creates it, so all the work,
    // the socket call included, happens on a thread placed in the LAN namespace.
    halvo::test::runOnThreadInNamespace(lanNamespace, [&] {
        auto proto = std::make_shared<knet::p2p::StunVer1_1Protocol>();
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        auto server = std::make_shared<knet::p2p::P2PServerInfo>();
        server->stunHost = NatTopology::kServerIp;
        server->stunPort = 3478;
        proto->init(std::make_shared<knet::p2p::P2PParams>(), std::make_shared<knet::p2p::P2PClientInfo>(), server);
        proto->setSemaphore(wake);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, NatTopology::kLanIp, &a.sin_addr);
        // The port in a is left at zero, so the kernel picks a free one and repeated runs need no
        // fixed port.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        proto->stunVar()->fd = fd;
        int32_t r = knet::p2p::error::kInProgress;
        // The step is repeated until it returns something other than kInProgress, waiting on the
        // semaphore for at most nextTimeout in between. r keeps the last code, so an attempt that
        // runs out of time leaves the address empty.
        halvo::test::driveSteps([&] { return (r = kutil::errorCode(proto->getOwnAddrStep())) != knet::p2p::error::kInProgress; },
                                [&] { return static_cast<long long>(proto->nextTimeout()); }, *wake, 30000);
        if (r == 0) address = proto->publicAddress();
    });
    return address;
}

void BM_OwnAddress_PortRestricted(benchmark::State& state) {
    Lab& l = lab();
    if (!l.ready) {
        state.SkipWithError("no NAT topology (root, nft and stund needed)");
        return;
    }
    for (auto _ : state) {
        // Behind the NAT the right answer is the router's WAN address; an empty result from a
        // failed attempt does not match it either.
        if (ownAddressOnce(l.net->lanA().name()) != NatTopology::kWanIp) state.SkipWithError("wrong address");
    }
}

void BM_StunTool_PortRestricted(benchmark::State& state) {
    Lab& l = lab();
    if (!l.ready || !halvo::test::haveProgram("stun")) {
        state.SkipWithError("no NAT topology or no stun tool");
        return;
    }
    for (auto _ : state) {
        // The measured time includes starting ip and stun, since the tool runs as a new process in
        // the same namespace as our attempt.
        const auto r =
            halvo::test::runCommand({"ip", "netns", "exec", l.net->lanA().name(), "stun", NatTopology::kServerIp, "1", "-v"});
        // Both output streams are searched, so it does not matter which one the tool writes the
        // address to.
        if (r.out.find(NatTopology::kWanIp) == std::string::npos && r.err.find(NatTopology::kWanIp) == std::string::npos) {
            state.SkipWithError("stun gave no address");
        }
    }
}

HALVO_ONE_PASS_BENCH(BM_OwnAddress_PortRestricted);
HALVO_ONE_PASS_BENCH(BM_StunTool_PortRestricted);

}  // namespace

int main(int argc, char** argv) {
    // These names must match the two functions registered above, ours first and the tool's second.
    return halvo::bench::runRatioMain(
        argc, argv, {{"own address, port-restricted", "BM_OwnAddress_PortRestricted", "BM_StunTool_PortRestricted"}});
}
