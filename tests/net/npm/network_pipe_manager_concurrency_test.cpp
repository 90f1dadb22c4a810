#include "net/npm/network_pipe_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <thread>

#include "net/gateway/service_gateway.h"
#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);
constexpr int kPosters = 8;
constexpr int kReporters = 8;
constexpr int kPipes = 8;
constexpr int kRounds = 300;

// Set once by one thread, awaited by another. Shared with the setter, which
// may still be signalling when the waiter returns.
class Flag {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool set_ = false;
};

// Callers post requests, updates and settings while the P2P side reports
// into pipes that the "pipeManager" thread drains and handles.
TEST(NetworkPipeManagerConcurrency, PostersAndReportersAgainstTheManagerThread) {
    TestClock clock;
    // The pipes that requests create get no protocol: their connections are
    // refused at once, so nothing leaves the process.
    NetworkPipeManager manager(clock.clock(), std::make_shared<halvo::test::p2p::ScriptedFactory>());
    NetworkPipeManagerProbe probe{manager};
    // The pipes' connections live in a context of their own, which nobody
    // steps: the reports below stand for its services.
    auto factory = std::make_shared<halvo::test::p2p::ScriptedFactory>();
    knet::p2p::P2PContext sideContext(factory);
    sideContext.setClientId({"c", "", "", "", "", "", "", "", ""});
    std::atomic<int> brokenTold{0};
    std::atomic<int> infosTold{0};
    std::vector<std::shared_ptr<TestPipe>> pipes;
    for (int i = 0; i < kPipes; ++i) {
        auto pipe = makePipe(100 + i, -3, clock, "DEV" + std::to_string(i));
        NPMDevParam dev;
        dev.tryType = kLocalBit;
        pipe->init(ServerRecord{}, dev, &sideContext);
        NetworkStartDetectArgs args;
        args.userParam.brokenCallback = [&](const PipeBrokenInfo&) { ++brokenTold; };
        args.userParam.additionalInfosCallback = [&](const PipeAdditionalInfos&) { ++infosTold; };
        pipe->updateDetectArgs(args);
        pipe->setUsing(i % 2 == 0);  // the others stop the broken kind themselves
        factory->local = std::make_shared<halvo::test::p2p::ScriptedLocal>();
        pipe->setState(1);
        ASSERT_TRUE(pipe->startConnection(kLocalBit).hasValue());
        pipe->setWakeSemaphore(probe.semaphore());
        pipes.push_back(pipe);
    }
    auto added = std::make_shared<Flag>();
    probe.runOnThread([&, added] {
        std::string a, b;
        for (auto& p : pipes) probe.pipes().append(p, a, b);
        added->set();
    });
    ASSERT_EQ(manager.start(), nullptr);
    ASSERT_TRUE(added->wait());
    // One report of each kind into every pipe before the race, so the pipes
    // in use tell both whatever order the racing reports come in (a pipe
    // whose first racing report is a failed result drops the later ones).
    for (auto& pipe : pipes) {
        knet::p2p::P2PAdditionalInfos infos;
        infos.type = 3;
        pipe->params().additionalInfosCallback(infos);
        pipe->params().brokenCallback(knet::p2p::P2PBrokenInfo{1, 3, -1, 0});
    }
    const auto told = std::chrono::steady_clock::now() + kPatience;
    while ((brokenTold < kPipes / 2 || infosTold < kPipes / 2) && std::chrono::steady_clock::now() < told) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(brokenTold.load(), kPipes / 2) << "a pipe in use did not tell its broken report";
    ASSERT_GE(infosTold.load(), kPipes / 2) << "a pipe in use did not tell its additional information";

    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&, t] {
            auto args = std::make_shared<NetworkStartDetectArgs>();
            auto dev = std::make_shared<NPMDevParam>();
            dev->tryType = kRelayBit | kStunBit;
            dev->deviceRecord.devId = "REQ" + std::to_string(t);
            NPMUserParam counting;
            counting.brokenCallback = [&](const PipeBrokenInfo&) { ++brokenTold; };
            counting.additionalInfosCallback = [&](const PipeAdditionalInfos&) { ++infosTold; };
            for (int r = 0; r < kRounds; ++r) {
                const int32_t id = 100 + (r + t) % kPipes;
                auto requested = manager.requestPipe(args, dev);
                ASSERT_TRUE(requested.hasValue());
                // The requested pipes stop and close; the reporting pipes stay.
                manager.stopPipe(requested.value(), r % 2 ? kStunBit : kAllKinds);
                if (r % 3 == 0) manager.closePipe(requested.value());
                // Each listed pipe keeps its role: a broken report told while
                // in use, or the broken kind stopped while idle. Flipping it
                // would let every pipe's first report land while idle, which
                // stops its link and leaves nothing to tell.
                manager.updateUsing(id, id % 2 == 0);
                manager.updateUserParam(id, counting);
                manager.updateTimeout(id, 5000);
                manager.updateLifeTime(id);
                manager.updateStunType("DEV1", "", {0, 1}, true, false);
                if (r % 50 == 0) {
                    manager.setPipePolicy({t % 3}, {0, 1, 3}, {0, 1});
                    NPMServerInfo info;
                    info.token = "token-" + std::to_string(r);
                    info.stunHost = "stun.example.test";
                    info.stunPort = 3478;
                    manager.setServerInfo(info, r % 100 == 0);
                    manager.setClientInfo(knet::p2p::P2PClientInfo{});
                }
            }
        });
    }
    for (int t = 0; t < kReporters; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                auto& pipe = pipes[(r + t) % kPipes];
                const auto& params = pipe->params();
                knet::p2p::P2PResultBack result;
                result.type = 3;
                result.ec = r % 3 == 0 ? knet::p2p::error::kTimeout : 0;
                params.resultCallback(result);
                params.brokenCallback(knet::p2p::P2PBrokenInfo{1, 3, -1, 0});
                knet::p2p::P2PAdditionalInfos infos;
                infos.type = 3;
                infos.headers["k"] = "v";
                params.additionalInfosCallback(infos);
            }
        });
    }
    for (auto& t : threads) t.join();

    // Everything pushed has been handled once the queues of the listed
    // pipes are empty as seen from the manager thread (a deleted pipe's
    // queue is never read again).
    std::atomic<bool> drained{false};
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!drained && std::chrono::steady_clock::now() < end) {
        auto checked = std::make_shared<Flag>();
        probe.runOnThread([&, checked] {
            bool empty = true;
            for (int i = 0; i < probe.pipes().size(); ++i) {
                empty = empty && probe.pipes().at(i)->resultQueue->size() == 0;
            }
            drained = empty;
            checked->set();
        });
        ASSERT_TRUE(checked->wait());
    }
    ASSERT_TRUE(drained);
    auto removed = std::make_shared<Flag>();
    probe.runOnThread([&, removed] {
        while (probe.pipes().size() > 0) probe.pipes().removeAt(0);
        removed->set();
    });
    ASSERT_TRUE(removed->wait());
    manager.requestStop();
    manager.join();
    EXPECT_GT(brokenTold.load(), 0);
    EXPECT_GT(infosTold.load(), 0);
    for (int i = 1; i < kPipes; i += 2) EXPECT_FALSE(pipes[i]->stoppedMasks.empty());
}

// A service that, as it ends, takes `end`: an HTTP client's end takes its
// transport's mutex in the same way.
class EndLockedService : public knet::gateway::Service {
public:
    explicit EndLockedService(std::recursive_mutex& end) : end_(end) {}
    ~EndLockedService() override { std::lock_guard<std::recursive_mutex> lock(end_); }
    int64_t nextTimeout() override { return INT64_MAX; }
    void handleRequest(knet::gateway::QueuedRequest&) override {}

private:
    std::recursive_mutex& end_;
};

// A reply on the gateway's connection hands the manager servers under the
// connection's transport mutex, while another thread replaces the servers
// and with them the gateway, which the manager alone holds. The gateway's
// end takes that transport mutex: under the manager's settings lock the two
// threads would wait for each other.
TEST(NetworkPipeManagerConcurrency, AReplacedGatewayEndsOutsideTheSettingsLock) {
    ManagerRig rig;
    std::recursive_mutex transport;
    NPMServerInfo info = ManagerRig::cloudServers();
    info.gateway = std::make_shared<knet::gateway::ServiceGateway>();
    info.gateway->registerService("service.ending", std::make_shared<EndLockedService>(transport));
    rig.manager.setServerInfo(info, false);
    std::thread reply([&] {
        std::lock_guard<std::recursive_mutex> lock(transport);
        NPMServerInfo relays;
        relays.serverRecords["dev-1"] = ServerRecord{"", "", "relay.example.test:80", "", ""};
        rig.manager.setServerInfo(relays, true);
    });
    info.gateway = std::make_shared<knet::gateway::ServiceGateway>();
    reply.join();
    rig.manager.setServerInfo(info, false);
    EXPECT_EQ(rig.manager.serverInfo().gateway, info.gateway);
    EXPECT_EQ(rig.manager.serverInfo().serverRecords.count("dev-1"), 1u);
}

}  // namespace
}  // namespace halvo::test::npm
