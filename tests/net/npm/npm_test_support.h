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
#include "net/statistics/log_service.h"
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

// Hands out a fresh scripted protocol of every kind, as often as asked;
// with `refuse` none, so the context refuses every connection. The STUN
// protocols are remembered (weakly: each goes with its service), so that a
// test can script what their connection does next; the next `connectStuns`
// of them punch through at their first steps.
class AnyProtocolFactory : public knet::p2p::Delegate {
public:
    std::shared_ptr<knet::p2p::RelayProtocol> createRelayProtocol(int) override { return make<p2p::ScriptedRelay>(); }
    std::shared_ptr<knet::p2p::StunProtocol> createStunProtocol(int) override {
        auto stun = make<p2p::ScriptedStun>();
        if (!stun) return stun;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stunsToConnect_ > 0) {
            --stunsToConnect_;
            for (const char* step : {"getOwnAddrStep", "getPeerAddrStep", "punchStep", "connectStep"}) {
                stun->script[step] = {0};
            }
        }
        stuns_.push_back(stun);
        return stun;
    }
    void connectStuns(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        stunsToConnect_ = count;
    }
    // The STUN protocols handed out so far, oldest first; null where gone.
    std::vector<std::shared_ptr<p2p::ScriptedStun>> stuns() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<p2p::ScriptedStun>> out;
        for (const auto& weak : stuns_) out.push_back(weak.lock());
        return out;
    }
    std::shared_ptr<knet::p2p::LocalProtocol> createLocalProtocol(int) override { return make<p2p::ScriptedLocal>(); }
    std::shared_ptr<knet::p2p::MulticastProtocol> createMulticastProtocol(int) override {
        return make<p2p::ScriptedMulticast>();
    }
    std::shared_ptr<knet::p2p::PrivateProtocol> createPrivateProtocol(int) override {
        return make<p2p::ScriptedPrivate>();
    }
    std::atomic<bool> refuse{false};

private:
    template <typename T>
    std::shared_ptr<T> make() {
        return refuse ? nullptr : std::make_shared<T>();
    }

    mutable std::mutex mutex_;
    int stunsToConnect_ = 0;                             // guarded by mutex_
    std::vector<std::weak_ptr<p2p::ScriptedStun>> stuns_;  // guarded by mutex_
};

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
    int32_t natType() const { return m.natType; }
    int32_t lastNatResult() const { return m.lastNatResult; }
    void adoptNatResult(kutil::Result<int32_t, int32_t> r) { m.adoptNatResult(r); }
    std::shared_ptr<Pipe> createPipe(int32_t id, int32_t type, const NPMDevParam& d) {
        return m.createPipe(id, type, d);
    }
    int64_t& backgroundDeadline() { return m.backgroundDeadline; }
    bool suspended() const { return m.suspended; }
    const std::set<int32_t>& pipeStrategies() const { return m.pipeStrategies; }
    const NPMServerInfo& threadServerInfo() const { return m.serverInfo_; }
    std::shared_ptr<knet::p2p::StunClientQuiclyGetNat> detector() { return m.natDetector; }
    void setDetector(std::shared_ptr<knet::p2p::StunClientQuiclyGetNat> d) { m.natDetector = std::move(d); }
    std::shared_ptr<kutil::threads::Semaphore> semaphore() { return m.wakeSemaphore; }
    std::shared_ptr<Pipe> appendStunClone(const Pipe& source) { return m.appendStunClone(source); }
    void deletePipe(const std::shared_ptr<Pipe>& p) { m.deletePipe(p); }
    const std::map<std::string, int64_t>& punchActivities() const { return m.punchActivities; }
    std::optional<int32_t> beginPunchActivity(const Pipe& p) { return m.beginPunchActivity(p); }
    std::optional<int32_t> sendPunchEvent(const Pipe& p) { return m.sendPunchEvent(p); }
    std::optional<int32_t> sendFinishEvent(const std::string& key) { return m.sendFinishEvent(key); }
    // Runs `f` on the manager thread with the next pass.
    void runOnThread(std::function<void()> f) {
        auto msg = kutil::container::CallbackMessage::create();
        msg->callback = [f = std::move(f)](std::shared_ptr<kutil::container::Message>) { f(); };
        m.inbox->push(std::move(msg));
    }
};

}  // namespace knet::npm

namespace halvo::test::npm {

// What a caller's callbacks were told.
struct Told {
    std::vector<PipeResult> results;
    std::vector<PipeBrokenInfo> broken;
};

// A pipe manager driven pass by pass on the test thread, over its real P2P
// context with scripted protocols: a cloud login, the application's pipe
// policy, and the connections' reports made by hand.
// A detector whose detection never ends, so that only the test decides
// the NAT type (through `adoptNatResult`).
class SilentNatDetector : public knet::p2p::StunClientQuiclyGetNat {
public:
    SilentNatDetector() : StunClientQuiclyGetNat(1) {}
    int setServer(const std::string&, int) override { return 0; }
    kutil::Result<int32_t, int32_t> getNatType() override {
        return kutil::Result<int32_t, int32_t>::ofError(kStillRunning);
    }
    int64_t nextSendDelay() const override { return INT64_MAX; }
    void reset(bool) override {}
};

// A detector that answers one NAT type at once, for roads whose NAT the
// test stages itself.
class KnownNatDetector : public knet::p2p::StunClientQuiclyGetNat {
public:
    explicit KnownNatDetector(int32_t type) : StunClientQuiclyGetNat(1), type_(type) {}
    int setServer(const std::string&, int) override { return 0; }
    kutil::Result<int32_t, int32_t> getNatType() override { return kutil::Result<int32_t, int32_t>::ofValue(type_); }
    int64_t nextSendDelay() const override { return INT64_MAX; }
    void reset(bool) override {}

private:
    int32_t type_;
};

// A detection that runs until the test opens it, then answers one NAT type:
// STUN pipes wait (suspended) until then, on a road that is otherwise real.
class GatedNatDetector : public knet::p2p::StunClientQuiclyGetNat {
public:
    explicit GatedNatDetector(int32_t type) : StunClientQuiclyGetNat(1), type_(type) {}
    int setServer(const std::string&, int) override { return 0; }
    kutil::Result<int32_t, int32_t> getNatType() override {
        if (!open_) return kutil::Result<int32_t, int32_t>::ofError(kStillRunning);
        return kutil::Result<int32_t, int32_t>::ofValue(type_);
    }
    int64_t nextSendDelay() const override { return INT64_MAX; }
    void reset(bool) override {}
    // The manager polls again when next woken.
    void open() { open_ = true; }

private:
    const int32_t type_;
    std::atomic<bool> open_{false};  // written by the test thread, read on the manager's
};

struct ManagerRig {
    TestClock clock;
    std::shared_ptr<AnyProtocolFactory> factory = std::make_shared<AnyProtocolFactory>();
    knet::statistics::LogService logService;  // the rig's own, not the process-wide one
    NetworkPipeManager manager{clock.clock(), factory};
    NetworkPipeManagerProbe probe{manager};

    static NPMServerInfo cloudServers() {
        NPMServerInfo info;
        info.token = "token-1";
        info.cloudService = "service.smbCloud";
        info.deviceService = "service.smbDevice";
        info.stunHost = "stun.example.test";
        info.stunPort = 3478;
        info.serverRecords[kDefaultServerRecordKey] =
            ServerRecord{"", "", "relay.example.test:80", "relay.example.test:443", "https://cloud.example.test"};
        return info;
    }

    explicit ManagerRig(bool cloud = true, std::set<int32_t> strategies = {0, 1, 2}) {
        manager.setLogService(&logService);
        probe.setDetector(std::make_shared<SilentNatDetector>());
        if (cloud) manager.setServerInfo(cloudServers(), false);
        manager.setPipePolicy(strategies, {0, 1, 3}, {0, 1});
        pass();
    }
    ~ManagerRig() {
        // The pipes' connections go before the context that holds them.
        for (int i = 0; i < probe.pipes().size(); ++i) probe.pipes().at(i)->stopAll();
    }

    void pass() { probe.execute(); }
    // The NAT type becomes known (a good first result is taken at once).
    void knowNat(int32_t type = 4) { probe.adoptNatResult(kutil::Result<int32_t, int32_t>::ofValue(type)); }
    NetworkStartDetectArgs args(Told& told, int32_t streamType = 0, int32_t channel = 1) {
        NetworkStartDetectArgs a;
        a.devId = "DEV1";
        a.streamType = streamType;
        a.channels = {channel};
        a.userParam.resultCallback = [&told](const PipeResult& r) { told.results.push_back(r); };
        a.userParam.brokenCallback = [&told](const PipeBrokenInfo& b) { told.broken.push_back(b); };
        return a;
    }
    static NPMDevParam device(int32_t tryType, const std::string& relayVersion = "1.3",
                              const std::string& stunVersion = "1.1", const std::string& devId = "DEV1") {
        NPMDevParam d;
        d.tryType = tryType;
        d.deviceRecord.devId = devId;
        d.deviceRecord.relayVersion = relayVersion;
        d.deviceRecord.stunVersion = stunVersion;
        return d;
    }
    int32_t request(const NetworkStartDetectArgs& a, const NPMDevParam& d) {
        return manager.requestPipe(std::make_shared<NetworkStartDetectArgs>(a), std::make_shared<NPMDevParam>(d))
            .value();
    }
    std::shared_ptr<Pipe> pipe(int32_t id) { return probe.pipes().findById(id); }
    // A STUN pipe whose connection punches through in the context, so that
    // it holds the service's own buffers; the spare built beside it keeps
    // punching. Needs the NAT type known.
    std::shared_ptr<Pipe> connectedStun(const NPMDevParam& d) {
        factory->connectStuns(1);
        auto stun = probe.createPipe(-1, 1, d);
        if (!stun) return nullptr;
        pass();  // asks for the connection
        for (int i = 0; i < 10 && stun->resultQueue->size() == 0; ++i) probe.context().process();
        pass();
        return stun;
    }
    std::vector<std::shared_ptr<Pipe>> ofType(int32_t type) {
        std::vector<std::shared_ptr<Pipe>> out;
        for (int i = 0; i < probe.pipes().size(); ++i) {
            if (probe.pipes().at(i)->pipeType == type) out.push_back(probe.pipes().at(i));
        }
        return out;
    }
    // The connection of `bit` reports its outcome, as its service would.
    static void report(Pipe& p, int32_t bit, int32_t ec = 0) {
        knet::p2p::P2PResultBack r;
        r.type = bitToServiceType(bit);
        r.ec = ec;
        r.id = p.connectionIds[p.connectionIndex(bit)];
        p.connectionParams[p.connectionIndex(bit)]->resultCallback(r);
    }
    static void broken(Pipe& p, int32_t bit, int32_t ec) {
        p.connectionParams[p.connectionIndex(bit)]->brokenCallback(
            knet::p2p::P2PBrokenInfo{p.connectionIds[p.connectionIndex(bit)], bitToServiceType(bit), ec, 0});
    }
};

}  // namespace halvo::test::npm
