#pragma once

// A test pipe kind, a hand-moved clock and a look inside the pipe manager,
// for driving pipes over the real P2P context with scripted protocols.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe.h"
#include "net/p2p/p2p_context.h"
#include "tests/net/p2p/scripted_protocols.h"

namespace halvo::test::npm {

using namespace knet::npm;

// Steady microseconds and wall milliseconds that the test moves by hand.
struct TestClock {
    std::shared_ptr<std::atomic<int64_t>> us = std::make_shared<std::atomic<int64_t>>(1000000000);
    std::shared_ptr<std::atomic<int64_t>> wall = std::make_shared<std::atomic<int64_t>>(1700000000000);
    NpmClock clock() const {
        auto u = us;
        auto w = wall;
        return NpmClock{[u] { return u->load(); }, [w] { return w->load(); }};
    }
    int64_t nowMs() const { return *us / 1000; }
    void advanceMs(int64_t ms) {
        *us += ms * 1000;
        *wall += ms;
    }
};

// A pipe kind that starts one connection per bit of tryType it may try and
// records what the base asks of it.
class TestPipe : public Pipe {
public:
    TestPipe(int32_t id, int32_t type, const NpmClock& clock) : Pipe(id, type) { setClock(clock); }

    void connect() override {
        for (int32_t bit : {kRelayBit, kStunBit, kLocalBit, kMulticastBit, kPrivateBit}) {
            if (!(tryType & bit)) continue;
            auto built = startConnection(bit);
            lastBuild = built;
            if (built.hasValue()) pendingTypes |= bit;
        }
    }
    std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) override {
        const int32_t bit = serviceTypeToBit(msg->serviceType);
        pendingTypes &= ~bit;
        if (msg->errorCode == 0) connectedType = bit;
        return error::kDeliver;
    }
    void refreshLifetime() override { ++refreshes; }
    void resume() override { ++resumes; }
    kutil::Result<int32_t, int32_t> BuildConnection(int32_t mask) override {
        const int index = connectionIndex(mask);
        int id = -1;
        if (auto e = p2pContext->createService(*connectionParams[index], &id)) {
            return kutil::Result<int32_t, int32_t>::ofError(*e);
        }
        connectionIds[index] = id;
        return kutil::Result<int32_t, int32_t>::ofValue(id);
    }
    void stopConnections(int32_t mask) override {
        stoppedMasks.push_back(mask);
        for (auto& id : connectionIds) {
            if (id != -1 && (mask & (connectedType | pendingTypes))) {
                p2pContext->destroyService(id);
                id = -1;
            }
        }
    }

    // The base's private helpers, through the slot's callbacks.
    knet::p2p::P2PParams& params(int index = 0) { return *connectionParams[index]; }

    kutil::Result<int32_t, int32_t> lastBuild = kutil::Result<int32_t, int32_t>::ofError(0);
    std::vector<int32_t> stoppedMasks;
    int refreshes = 0;
    int resumes = 0;
};

inline std::shared_ptr<TestPipe> makePipe(int32_t id, int32_t type, const TestClock& clock,
                                          const std::string& devId = "DEV1", const std::string& parentId = "") {
    auto pipe = std::make_shared<TestPipe>(id, type, clock.clock());
    pipe->deviceInfo.devId = devId;
    pipe->deviceInfo.parentId = parentId;
    return pipe;
}

}  // namespace halvo::test::npm

namespace knet::npm {

// The manager's own thread is not started where a test drives the passes
// itself: the test thread is then the manager thread.
struct NetworkPipeManagerProbe {
    NetworkPipeManager& m;
    void execute() { m.execute(); }
    void drawId() { m.idGenerator.next(); }
    int64_t nextWaitTime() { return m.nextWaitTime(); }
    int inboxSize() const { return m.inbox->size(); }
    PipeList& pipes() { return m.pipes; }
    knet::p2p::P2PContext& context() { return m.p2pContext; }
    int64_t& lastNatTime() { return m.lastNatTime; }
    int64_t& backgroundDeadline() { return m.backgroundDeadline; }
    bool suspended() const { return m.suspended; }
    const std::set<int32_t>& pipeStrategies() const { return m.pipeStrategies; }
    const NPMServerInfo& threadServerInfo() const { return m.serverInfo_; }
    std::shared_ptr<knet::p2p::StunClientQuiclyGetNat> detector() { return m.natDetector; }
    int32_t natType() const { return m.natType; }
    std::shared_ptr<kutil::threads::Semaphore> semaphore() { return m.wakeSemaphore; }
    // Runs `f` on the manager thread with the next pass.
    void runOnThread(std::function<void()> f) {
        auto msg = kutil::container::CallbackMessage::create();
        msg->callback = [f = std::move(f)](std::shared_ptr<kutil::container::Message>) { f(); };
        m.inbox->push(std::move(msg));
    }
};

}  // namespace knet::npm
