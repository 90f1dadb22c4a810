#pragma once

// The pipe manager on its own thread with the real protocol generator, for
// requests whose connections reach real peers on 127.0.0.1.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net/p2p/generator.h"
#include "net/p2p/locked_buffer.h"
#include "tests/net/p2p/buffer_drain.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/npm/npm_test_support.h"
#include "util/threads/thread_name.h"

namespace halvo::test::npm {

// Results as the manager's thread delivers them.
struct Results {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<PipeResult> got;
    std::vector<std::string> threads;  // the thread each result came on

    bool waitFor(size_t count, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return got.size() >= count; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

struct RealRoad {
    NetworkPipeManager manager;
    NetworkPipeManagerProbe probe{manager};
    Results results;

    // The manager's own clock is the system's unless a test moves one by
    // hand; the connections keep real time either way.
    explicit RealRoad(NpmClock clock = NpmClock::system())
        : manager(std::move(clock), std::make_shared<knet::p2p::Generator>()) {
        probe.setDetector(std::make_shared<SilentNatDetector>());
        manager.setPipePolicy({0, 1, 2}, {0, 1, 3}, {0, 1});
    }
    ~RealRoad() {
        manager.requestStop();
        manager.join();
    }
    // A request whose results are collected; `setUp` fills in the road.
    int32_t request(const std::string& devId, int32_t tryType,
                    const std::function<void(NetworkStartDetectArgs&, NPMDevParam&)>& setUp) {
        auto args = std::make_shared<NetworkStartDetectArgs>();
        args->devId = devId;
        args->channels = {1};
        args->userParam.resultCallback = [this](const PipeResult& r) {
            std::lock_guard<std::mutex> lock(results.mutex);
            results.got.push_back(r);
            results.threads.push_back(kutil::threads::threadName());
            results.cond.notify_all();
        };
        auto dev = std::make_shared<NPMDevParam>();
        dev->tryType = tryType;
        dev->deviceRecord.devId = devId;
        setUp(*args, *dev);
        return manager.requestPipe(args, dev).value();
    }
    // Runs `f` on the manager thread and gives back its answer; none when
    // the thread did not get to it.
    template <typename F>
    auto onManager(F f) -> std::optional<decltype(f())> {
        auto done = std::make_shared<std::promise<decltype(f())>>();
        auto answer = done->get_future();
        probe.runOnThread([done, f] { done->set_value(f()); });
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }
    // A local request for a plain TCP device at 127.0.0.1:port.
    int32_t request(int port, const std::string& devId) {
        return request(devId, kLocalBit, [port](NetworkStartDetectArgs&, NPMDevParam& dev) {
            dev.deviceIp = "127.0.0.1";
            dev.deviceRecord.devicePort = port;
            dev.deviceRecord.localVersion = "2.0";
        });
    }
};

// The servers of a punched road through the simulated consumer cloud: the
// account token its gateway was given, its two services, and stund on
// 127.0.0.1.
inline NPMServerInfo cloudStunServers(std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                                      const std::string& cloudService, const std::string& deviceService,
                                      int stunPort) {
    NPMServerInfo servers;
    servers.token = "account-token";
    servers.cloudService = cloudService;
    servers.deviceService = deviceService;
    servers.gateway = std::move(gateway);
    servers.stunHost = "127.0.0.1";
    servers.stunPort = stunPort;
    return servers;
}

// Seeded bytes to send across a road, and their MD5 on the far side.
inline std::string randomBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

inline std::string md5Of(const std::string& data) {
    StreamDigest digest;
    digest.add(data.data(), data.size());
    return digest.hex();
}

using halvo::test::drain;

}  // namespace halvo::test::npm
