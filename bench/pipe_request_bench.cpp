// Latency of a pipe request answered by a connected idle STUN pipe (in the
// pass that handles the request) with 200 reusable pipes listed, from
// requestPipe until the caller's result callback has run, against a
// std::condition_variable ping-pong between two threads. The caller hands
// the pipe back (stopPipe) after each answer, as a session that ends would.
//
// One run is kRounds requests; the last line is ours/anchor.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/cv_ping_pong.h"
#include "bench/support/ratio_main.h"
#include "net/npm/network_pipe_manager.h"
#include "net/p2p/delegate.h"
#include "util/container/callback_message.h"

namespace knet::npm {

// Builds the listed pipes on the manager thread.
struct NetworkPipeManagerProbe {
    NetworkPipeManager& m;
    void runOnThread(std::function<void()> f) {
        auto msg = kutil::container::CallbackMessage::create();
        msg->callback = [f = std::move(f)](std::shared_ptr<kutil::container::Message>) { f(); };
        m.inbox->push(std::move(msg));
    }
    std::shared_ptr<Pipe> createPipe(int32_t type, const NPMDevParam& d) { return m.createPipe(-1, type, d); }
};

}  // namespace knet::npm

namespace {

constexpr int kRounds = 2000;
constexpr int kListedPipes = 200;

using halvo::bench::Answer;

// No protocols: the listed pipes other than the answering one never build
// a connection, so only the request path is measured.
class NoProtocols : public knet::p2p::Delegate {
public:
    std::shared_ptr<knet::p2p::RelayProtocol> createRelayProtocol(int) override { return nullptr; }
    std::shared_ptr<knet::p2p::StunProtocol> createStunProtocol(int) override { return nullptr; }
    std::shared_ptr<knet::p2p::LocalProtocol> createLocalProtocol(int) override { return nullptr; }
    std::shared_ptr<knet::p2p::MulticastProtocol> createMulticastProtocol(int) override { return nullptr; }
    std::shared_ptr<knet::p2p::PrivateProtocol> createPrivateProtocol(int) override { return nullptr; }
};

knet::npm::NPMDevParam device(int index) {
    knet::npm::NPMDevParam d;
    d.tryType = 2;
    d.deviceRecord.devId = "DEV" + std::to_string(index);
    d.deviceRecord.stunVersion = "1.1";
    d.deviceRecord.relayVersion = "1.3";
    return d;
}

void ours(benchmark::State& state) {
    knet::npm::NetworkPipeManager manager(knet::npm::NpmClock::system(), std::make_shared<NoProtocols>());
    knet::npm::NetworkPipeManagerProbe probe{manager};
    knet::npm::NPMServerInfo servers;
    servers.token = "token";
    servers.cloudService = "service.smbCloud";
    servers.stunHost = "127.0.0.1";
    servers.stunPort = 3478;
    manager.setServerInfo(servers, false);
    manager.setPipePolicy({0, 1, 2}, {0, 1, 3}, {0, 1});
    Answer built;
    probe.runOnThread([&] {
        for (int i = 0; i < kListedPipes; ++i) {
            auto pipe = probe.createPipe(1, device(i));
            if (pipe && i == 0) {
                // The answering pipe holds its STUN connection.
                pipe->connectedType = knet::npm::kStunBit;
                pipe->setState(2);
            }
        }
        built.raise();
    });
    if (manager.start()) {
        state.SkipWithError("pipe manager did not start");
        return;
    }
    built.waitFor(1);
    Answer answer;
    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    args->devId = "DEV0";
    args->userParam.resultCallback = [&answer](const knet::npm::PipeResult&) { answer.raise(); };
    auto dev = std::make_shared<knet::npm::NPMDevParam>(device(0));
    int handled = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            const int32_t id = manager.requestPipe(args, dev).value();
            answer.waitFor(++handled);
            manager.stopPipe(id, knet::npm::kStunBit);
        }
    }
    manager.requestStop();
    manager.join();
    state.SetItemsProcessed(state.iterations() * kRounds);
}

void anchor(benchmark::State& state) { halvo::bench::conditionVariablePingPong(state, kRounds); }

}  // namespace

int main(int argc, char** argv) {
    for (auto [name, fn] : {std::pair{"stun_request/ours", &ours}, std::pair{"stun_request/anchor", &anchor}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
        halvo::bench::repeatForFastest(b, 5);
    }
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"pipe request answered by an idle STUN pipe, 200 pipes listed, 2000 requests",
                                        "stun_request/ours", "stun_request/anchor"}});
}
