// The registry's version manager carries the settings store's update
// values: the simulated consumer cloud logs the package name and platform
// that were stored, and only an installer signed for the stored public key
// passes its check.

// The registry's and the network layers' headers name members "signals".
#define QT_NO_KEYWORDS

#include "tests/app/version/version_test_support.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/service_gateway_context.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace {

using halvo::test::kVersionDeadlineMs;
using halvo::test::gui::waitUntil;
using json = nlohmann::json;
using kbusiness::gateway::ServiceGatewayContext;

constexpr const char* kPackage = "com.quorvex.halvo.registry-test";
constexpr const char* kPlatform = "LINUX_TEST";

// The process-wide gateway's consumer cloud aimed at a simulator for the
// test's length, then back at the deployment's host.
class ProcessCloudAt {
public:
    explicit ProcessCloudAt(const halvo::test::p2p::ConsumerCloudRoad& road) {
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->domain = "https://127.0.0.1";
        domain->port = road.server.port("https");
        domain->sslCN = halvo::test::p2p::ConsumerCloudRoad::kPattern;
        aimed_ = halvo::test::cloud::postConfigAndSettle(gateway(), ServiceGatewayContext::kCloudService, domain) &&
                 halvo::test::cloud::postConfigAndSettle(
                     gateway(), ServiceGatewayContext::kCloudService,
                     std::make_shared<knet::gateway::BasicCloudTokenMsg>("account-token"));
    }
    ~ProcessCloudAt() {
        const auto endpoints = kbusiness::gateway::gatewayEndpoints();
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->domain = endpoints.cameraAppCloudUrl;
        domain->port = endpoints.port;
        halvo::test::cloud::postConfigAndSettle(gateway(), ServiceGatewayContext::kCloudService, domain);
    }
    bool aimed() const { return aimed_; }

private:
    static knet::gateway::ServiceGateway& gateway() { return *ServiceGatewayContext::instance().gateway(); }
    bool aimed_ = false;
};

TEST(ServiceRegistryVersion, TheManagerAsksAndVerifiesWithTheStoredUpdateSettings) {
    halvo::test::AppConfigFolder folder;
    halvo::test::SigningKey stored, other;
    ASSERT_TRUE(stored.ok() && other.ok());
    auto& config = folder.config();
    ASSERT_EQ(config.setDeploymentText("update/packageName", kPackage), 0);
    ASSERT_EQ(config.setDeploymentText("update/platform", kPlatform), 0);
    ASSERT_EQ(config.setDeploymentText("update/installerPublicKey", stored.publicPem()), 0);

    // An installer of version 64 in the data root, recorded as downloaded.
    const std::string installer = folder.path() + "/HalvoClient-2.0.64.exe";
    halvo::test::writeFile(installer, "#!/bin/sh\nexit 0\n");
    const std::string md5 = halvo::test::runCommand({"md5sum", installer}).out.substr(0, 32);
    ASSERT_EQ(config.saveDownloadedVersion(64, {}, installer, md5), 0);

    auto road = halvo::test::startVersionCloud(
        halvo::test::newestAnswer(64, "https://127.0.0.1:1/HalvoClient-2.0.64.exe", md5));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ProcessCloudAt aim(*road);
    ASSERT_TRUE(aim.aimed());

    ServiceRegistry registry;
    const std::shared_ptr<HalvoVersionManager> manager = registry.versionManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(registry.versionManager(), manager) << "one manager for the process";
    std::vector<int> answers;
    QObject receiver;
    QObject::connect(manager.get(), &VersionManager::signalGetNewestAppVersion, &receiver,
                     [&](int error) { answers.push_back(error); });
    manager->checkNewestVersion();
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, kVersionDeadlineMs));
    EXPECT_EQ(answers, std::vector<int>{0});
    ASSERT_EQ(manager->newestVersion().versionCode, 64);

    json params;
    for (const std::string& line : road->server.logLines()) {
        const json e = json::parse(line, nullptr, false);
        if (e.is_object() && e.value("path", "") == "/") {
            const json body = json::parse(e.value("body", "null"), nullptr, false);
            if (body.is_object() && body.contains("params")) params = body["params"];
        }
    }
    ASSERT_TRUE(params.is_object()) << "no query reached the cloud";
    EXPECT_EQ(params.value("appPackageName", ""), kPackage);
    EXPECT_EQ(params.value("platform", ""), kPlatform);
    EXPECT_EQ(params.value("currentVersionCode", 0), 63);

    // The stored key decides: a signature by another key is refused, one by
    // the stored key passes.
    std::string path;
    ASSERT_TRUE(other.sign(installer, installer + ".sig"));
    EXPECT_EQ(manager->checkDownloadedInstaller(&path), InstallerMismatch);
    ASSERT_TRUE(stored.sign(installer, installer + ".sig"));
    EXPECT_EQ(manager->checkDownloadedInstaller(&path), InstallerReady);
    EXPECT_EQ(path, installer);

    road->stop();
}

}  // namespace
