// Device requests from many threads through the device configuration
// service, the consumer-cloud protocols and the simulated cloud over HTTPS,
// while tokens and the client description change on the way: every handler
// runs once, with the device's answer, and every context comes back.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/aio/ssl_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/simulator.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace {

using halvo::test::Simulator;
using halvo::test::gateway::Completions;
using knet::gateway::BasicCloudService;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::DeviceConfigService;
using knet::gateway::Error;
using knet::gateway::QueuedRequest;
using knet::gateway::RequestDelegate;
using knet::gateway::ServiceGateway;
using json = nlohmann::json;
namespace cloud = halvo::test::cloud;

constexpr const char* kPattern = "*.cloud-threads.halvo.test";
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 12;
// Token and client-description changes sent while the requests travel.
constexpr int kConfigRounds = 200;

// Runs a function on the gateway worker, where the services' own state lives.
struct WorkerTask : knet::gateway::Request {
    std::function<void()> task;
};
class WorkerProbe : public knet::gateway::Service {
public:
    int64_t nextTimeout() override { return INT64_MAX; }
    void handleRequest(QueuedRequest& entry) override {
        if (auto task = std::dynamic_pointer_cast<WorkerTask>(entry.request)) task->task();
        entry.delegate.complete(entry.id, Error(0), nullptr, nullptr);
    }
};

// The store keeps a pattern for the life of the process, so one CA serves
// every run of the test (a repeated run could not add it again).
halvo::test::TestCA* threadsCA() { return halvo::test::trustedTestRoot(kPattern); }

TEST(BasicCloudConcurrency, DeviceRequestsFromManyThreads) {
    cloud::SigningSettingsScope keys;
    ASSERT_NE(threadsCA(), nullptr);
    halvo::test::TestCA& ca = *threadsCA();
    auto cert = ca.issue("api.cloud-threads.halvo.test", {{"api.cloud-threads.halvo.test"}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    Simulator server(Simulator::Kind::Server);
    const auto settings = cloud::testSigningSettings();
    ASSERT_TRUE(server.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--signing-secret",
                              settings.signingSecret, "--access-key-id", settings.accessKeyId}))
        << server.error();

    // Declared before the gateway: handlers still held by its services are
    // called when it goes.
    auto completions = std::make_shared<Completions>();
    ServiceGateway gateway;
    ASSERT_TRUE(gateway.start());
    auto service = BasicCloudService::create("https://127.0.0.1", server.port("https"));
    auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
    domain->sslCN = kPattern;
    service->handleConfig(domain);
    auto device = DeviceConfigService::create();
    device->setPassthrough(service->getPassthrough());
    device->setCloudCache(service->getDeviceCache());
    ASSERT_TRUE(cloud::registerAndSettle(gateway, {{"service.cloud", service},
                                                   {"service.device", device},
                                                   {"service.probe", std::make_shared<WorkerProbe>()}}));

    std::thread config([&] {
        for (int i = 0; i < kConfigRounds; ++i) {
            gateway.postServiceConfig("service.cloud", std::make_shared<knet::gateway::BasicCloudTokenMsg>(
                                                            "token-" + std::to_string(i)));
            auto info = std::make_shared<knet::gateway::BasicCloudClientInfoMsg>();
            info->appVer = std::to_string(i);
            info->termId = "T" + std::to_string(i % 3);
            gateway.postServiceConfig("service.cloud", info);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i) {
                auto request = std::make_shared<DeviceConfigRequest>();
                // One key per thread: two of its requests in flight at a time.
                request->deviceId = "key-" + std::to_string(t);
                request->cloudDeviceId = "SIMCAM0001";
                if (i % 3 == 2) {
                    request->mode = DeviceConfigRequest::kModeCloudCache;
                    request->cacheOperation = 4;
                    request->body = std::make_shared<std::string>(R"({"deviceId":"SIMCAM0001"})");
                } else {
                    request->mode = DeviceConfigRequest::kModePassthrough;
                    request->body = std::make_shared<std::string>(
                        R"({"method":"get","device_info":{"name":["basic_info"]}})");
                }
                gateway.sendRequest("service.device", request, cloud::recordInto(completions));
            }
        });
    }
    for (std::thread& s : senders) s.join();
    const size_t total = kThreads * kRequestsPerThread;
    const bool all = completions->waitFor(total);
    config.join();
    ASSERT_TRUE(all) << completions->size() << " of " << total;

    std::set<uint32_t> ids;
    for (const auto& c : completions->all()) {
        ids.insert(c.id);
        EXPECT_EQ(c.error.code, 0);
        ASSERT_TRUE(c.body);
        json reply = json::parse(*c.body, nullptr, false);
        EXPECT_TRUE(reply.contains("device_info") || reply.contains("ptz")) << *c.body;
    }
    EXPECT_EQ(ids.size(), total) << "each handler ran once";

    // Every context comes back once its reset has run on the worker.
    size_t inUse = 0;
    size_t pooled = 0;
    for (int round = 0; round < 1000; ++round) {
        auto probed = std::make_shared<Completions>();
        auto task = std::make_shared<WorkerTask>();
        task->task = [&] {
            inUse = pooled = 0;
            for (const auto& c : service->passthroughContexts()) inUse += c->inUse ? 1 : 0;
            for (const auto& c : service->cacheContexts()) inUse += c->inUse ? 1 : 0;
            pooled = service->passthroughContexts().size() + service->cacheContexts().size();
        };
        gateway.sendRequest("service.probe", task, cloud::recordInto(probed));
        ASSERT_TRUE(probed->waitFor(1));
        if (inUse == 0) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(inUse, 0u);
    // Contexts are reused: a key has at most two calls in flight, and a
    // finished call's context is free again one worker pass later.
    EXPECT_LT(pooled, total / 2);
    gateway.stop();
}

}  // namespace
