// 10,000 pushed frames, each acknowledged: the push service (which also
// reads each frame into its record and hands it to a banner listener)
// against a python3-websockets client that only acknowledges the same
// frames. Each side has a simulated push server of its own; one iteration
// is the time from the server's first frame until its last ack is in.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/ratio_main.h"
#include "business/halvo/smb_message_push_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/support/child_process.h"

namespace {

using kbusiness::HalvoBusiness::message::PushBannerMessage;
using kbusiness::HalvoBusiness::message::SMBMessagePushService;
using kbusiness::message::MessagePushService;
using kbusiness::message::PushClientInfo;
namespace push = halvo::test::push;

constexpr int kFrames = 10000;
constexpr const char* kTemplate =
    R"({"id":{id},"params":{"data":{"msgId":"m{id}","msgType":"halvoDeviceMsg","time":"1734652800123",)"
    R"("banner":{"title":"Motion detected","content":"Gate 2"},"inner":{"logId":{id},"msgType":4,)"
    R"("msgSubType":2,"devId":"D0001","devType":"IPC","devName":"Gate","projectId":"P7","enterpriseId":"E3"}}}})";

PushClientInfo info() {
    return {"HalvoSystem_Windows", "BE4C4BE4-0000-4000-8000-000000000001", "Linux 6.1", "1.0.0.7", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

// The push servers' certificate, from the test CA the TLS store trusts
// for localhost.
const halvo::test::TestCertificate& certificate() { return halvo::test::localhostCertificate(); }

// Sends one burst and waits for all its acks; false when the server says no.
bool burst(push::PushPeer& peer, int& nextId, double& seconds) {
    const nlohmann::json answer = peer.control(
        {{"template", kTemplate}, {"count", kFrames}, {"first_id", nextId}, {"wait_acks", true}});
    nextId += kFrames;
    if (!answer.is_object() || !answer.value("ok", false)) return false;
    seconds = answer.value("elapsed_s", 0.0);
    return true;
}

void BM_OursPushService(benchmark::State& state) {
    push::PushPeer peer;
    if (!certificate().ok || !peer.start({"--token-mode", "none"})) return state.SkipWithError("push server");
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    auto service = SMBMessagePushService::create(push::settingsFor(peer.port()), gateway);
    std::atomic<int64_t> heard{0};
    service->addBannerListener("count", [&heard](const PushBannerMessage&) { heard.fetch_add(1); });
    if (service->start(info()) != 0) return state.SkipWithError("start");
    if (!halvo::test::eventually([&] { return service->generation() == 1; })) return state.SkipWithError("connect");
    int nextId = 1;
    for (auto _ : state) {
        double seconds = 0;
        if (!burst(peer, nextId, seconds)) return state.SkipWithError("burst");
        state.SetIterationTime(seconds);
    }
    if (heard.load() != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("listener missed");
    service.reset();
}

void BM_PythonWebsocketsAcks(benchmark::State& state) {
    push::PushPeer peer;
    if (!certificate().ok || !peer.start({"--token-mode", "none"})) return state.SkipWithError("push server");
    const PushClientInfo description = info();
    halvo::test::ChildProcess client;
    const std::string url = "wss://localhost:" + std::to_string(peer.port()) +
                            MessagePushService::handshakePath(description);
    if (!client.start({"/usr/bin/python3", halvo::test::Simulator::simDir() + "/../../bench/support/push_ack_client.py",
                       "--url", url, "--ca", halvo::test::registeredTestCA()->certPath(), "--header",
                       std::string("Access-Key=") + push::kAccessKey, "--header",
                       "Terminal-UUID=" + description.terminalUuid, "--header",
                       "Signature=" + MessagePushService::signature(description, push::kSigningKey)})) {
        return state.SkipWithError("anchor client");
    }
    if (!peer.waitEntries("handshake", 1)) return state.SkipWithError("anchor connect");
    int nextId = 1;
    for (auto _ : state) {
        double seconds = 0;
        if (!burst(peer, nextId, seconds)) return state.SkipWithError("burst");
        state.SetIterationTime(seconds);
    }
}

void once(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(b, 5);
}

BENCHMARK(BM_OursPushService)->Apply(once);
BENCHMARK(BM_PythonWebsocketsAcks)->Apply(once);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"10,000 pushed frames acknowledged: push service with a listener vs python3-websockets acking client",
          "BM_OursPushService", "BM_PythonWebsocketsAcks"}},
        [](double ours, double anchor) {
            std::printf("frames %d: ours %.0f ms, python3-websockets %.0f ms (goal: ratio <= 1.0)\n", kFrames, ours,
                        anchor);
        });
}
