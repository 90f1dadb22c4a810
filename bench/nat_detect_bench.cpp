// Time to the NAT type behind a NAT router in network namespaces: the
// three-socket detector (quick mode, as the pipe manager runs it) against
// the stun tool, from the same client namespace, through the same profile,
// against the same stund. Needs root, nft, stund and stun.

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/ratio_main.h"
#include "net/p2p/stun_client_quicly_get_nat.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/stun_server.h"

namespace {

using halvo::test::NatProfile;
using halvo::test::NatTopology;
using R = kutil::Result<int32_t, int32_t>;

struct Lab {
    std::unique_ptr<NatTopology> net;
    halvo::test::StunServer server;
    bool ready = false;
};

Lab& lab(NatProfile profile) {
    static Lab labs[2];
    Lab& l = labs[profile == NatProfile::FullCone ? 0 : 1];
    if (!l.net) {
        l.net = std::make_unique<NatTopology>(profile);
        l.ready = l.net->ok() &&
                  l.server.start(NatTopology::kServerIp, NatTopology::kSecondIp,
                                 {"ip", "netns", "exec", l.net->inet().name()}) &&
                  l.net->inet().runInside([]() -> std::string {
                      return halvo::test::waitForUdpPort(3478, 10000) && halvo::test::waitForUdpPort(3479, 10000)
                                 ? "up"
                                 : "";
                  }) == "up";
    }
    return l;
}

int detectOnce(const std::string& lanNamespace) {
    int type = -1;
    halvo::test::runOnThreadInNamespace(lanNamespace, [&] {
        auto detector = knet::p2p::StunClientQuiclyGetNat::create(1);
        auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
        detector->setNotifySemaphore(wake);
        detector->setServer(NatTopology::kServerIp, 3478);
        R r = R::ofError(1);
        // As the pipe manager does, the loop steps again at once while answers
        // wait: a step takes one, and two that came on one wake-up would
        // otherwise leave the second until the next retransmission is due.
        halvo::test::driveSteps([&] { return (r = detector->getNatType()) != R::ofError(1); },
                                [&] {
                                    if (detector->answersWaiting()) return int64_t{0};
                                    const int64_t d = detector->nextSendDelay();
                                    return d == INT64_MAX ? 20 : d;
                                },
                                *wake, 30000);
        type = r.hasValue() ? r.value() : -1;
        detector->reset(true);
    });
    return type;
}

void ours(benchmark::State& state, NatProfile profile, int expected) {
    Lab& l = lab(profile);
    if (!l.ready) {
        state.SkipWithError("no NAT topology (root, nft and stund needed)");
        return;
    }
    for (auto _ : state) {
        if (detectOnce(l.net->lanA().name()) != expected) state.SkipWithError("wrong NAT type");
    }
}

void anchor(benchmark::State& state, NatProfile profile) {
    Lab& l = lab(profile);
    if (!l.ready || !halvo::test::haveProgram("stun")) {
        state.SkipWithError("no NAT topology or no stun tool");
        return;
    }
    for (auto _ : state) {
        const auto r = halvo::test::runCommand({"ip", "netns", "exec", l.net->lanA().name(), "stun", NatTopology::kServerIp});
        if (r.out.find("Primary:") == std::string::npos) state.SkipWithError("stun gave no verdict");
    }
}

void BM_Detector_FullCone(benchmark::State& s) { ours(s, NatProfile::FullCone, knet::p2p::FullCone); }
void BM_StunTool_FullCone(benchmark::State& s) { anchor(s, NatProfile::FullCone); }
void BM_Detector_PortRestricted(benchmark::State& s) {
    ours(s, NatProfile::PortRestricted, knet::p2p::PortRestrictedCone);
}
void BM_StunTool_PortRestricted(benchmark::State& s) { anchor(s, NatProfile::PortRestricted); }

HALVO_ONE_PASS_BENCH(BM_Detector_FullCone);
HALVO_ONE_PASS_BENCH(BM_StunTool_FullCone);
HALVO_ONE_PASS_BENCH(BM_Detector_PortRestricted);
HALVO_ONE_PASS_BENCH(BM_StunTool_PortRestricted);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"full cone", "BM_Detector_FullCone", "BM_StunTool_FullCone"},
                                       {"port-restricted", "BM_Detector_PortRestricted", "BM_StunTool_PortRestricted"}});
}
