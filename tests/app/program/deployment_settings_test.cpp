// The deployment file: what it changes, and that a file of the wrong form
// changes nothing.

#include "app/program/deployment_settings.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "business/device/device_util.h"
#include "net/aio/ssl_context_entry.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/gateway_endpoints.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

using kbusiness::device::DeviceUtil;
using kbusiness::gateway::gatewayEndpoints;
using kbusiness::gateway::GatewayEndpoints;
using halvo::test::runCommand;

// A value no reason and no log line may show.
constexpr const char* kSecret = "deployment-signing-secret-4711";

class DeploymentFile : public testing::Test {
protected:
    void SetUp() override { saved_ = gatewayEndpoints(); }
    void TearDown() override {
        kbusiness::gateway::setGatewayEndpoints(saved_);
        // Nothing a test left kept reaches the next one's configuration.
        DeploymentSettings::writeSettings();
        DeviceUtil::setStoredPublicKeys("", "");
    }
    static HalvoAppConfigManager& config() { return halvo::test::AppConfigFolder::config(); }
    QString write(const std::string& text) {
        const std::string path = dir_.file("deployment-" + std::to_string(++files_) + ".json");
        std::ofstream(path) << text;
        return QString::fromStdString(path);
    }

    halvo::test::TempDir dir_;
    halvo::test::AppConfigFolder configFolder_;
    GatewayEndpoints saved_;
    int files_ = 0;
};

TEST_F(DeploymentFile, GivenMembersReplaceTheirsAndTheRestStay) {
    QString why;
    ASSERT_EQ(DeploymentSettings::applyFile(
                  write(R"({"endpoints": {"businessCloudUrl": "https://cloud.example.test", "port": 8443}})"), &why),
              0)
        << why.toStdString();
    EXPECT_EQ(gatewayEndpoints().businessCloudUrl, "https://cloud.example.test");
    EXPECT_EQ(gatewayEndpoints().port, 8443);
    EXPECT_EQ(gatewayEndpoints().messageCloudUrl, saved_.messageCloudUrl);
    EXPECT_EQ(gatewayEndpoints().platformWebUrl, saved_.platformWebUrl);
    ASSERT_EQ(DeploymentSettings::applyFile(write(R"({"endpoints": {"platformWebUrl": "https://web.example.test:8443"}})"),
                                            &why),
              0)
        << why.toStdString();
    EXPECT_EQ(gatewayEndpoints().platformWebUrl, "https://web.example.test:8443");
}

TEST_F(DeploymentFile, ACloudHostIsKeptInTheFormTheGatewaysConnect) {
    struct Case {
        const char* name;
        const char* url;
        const char* applied;
    };
    const Case cases[] = {
        {"a host name", "https://cloud.example.test", "https://cloud.example.test"},
        {"an IPv4 address", "https://192.0.2.10", "https://192.0.2.10"},
        {"a bracketed IPv6 address, kept bare", "https://[2001:db8::10]", "https://2001:db8::10"},
        {"a bare IPv6 address", "https://2001:db8::10", "https://2001:db8::10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const std::string text = std::string(R"({"endpoints": {"businessCloudUrl": ")") + c.url + R"("}})";
        ASSERT_EQ(DeploymentSettings::applyFile(write(text), &why), 0) << why.toStdString();
        EXPECT_EQ(gatewayEndpoints().businessCloudUrl, c.applied);
    }
}

TEST_F(DeploymentFile, AFileOfTheWrongFormChangesNothing) {
    halvo::test::TestCA ca("Deployment Test Root");
    ASSERT_TRUE(ca.ok()) << ca.error();
    const std::string root = ca.certPath();
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    std::ofstream(dir_.file("damaged.pem")) << damaged;
    std::ofstream(dir_.file("good-then-damaged.pem")) << ca.certPem() << damaged;
    ASSERT_TRUE(knet::aio::SSLManager::instance().addRootCAs("*.g.test", {ca.certPem()}));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{endpoints"},
        {"not an object", "[1]"},
        {"a plain http address", R"({"endpoints": {"businessCloudUrl": "http://cloud.example.test"}})"},
        {"an address without host", R"({"endpoints": {"businessCloudUrl": "https://"}})"},
        {"a cloud host with a port", R"({"endpoints": {"businessCloudUrl": "https://cloud.example:8443"}})"},
        {"a cloud host with an empty port", R"({"endpoints": {"businessCloudUrl": "https://cloud.example:"}})"},
        {"a bracketed IPv6 host with a port", R"({"endpoints": {"businessCloudUrl": "https://[2001:db8::10]:8443"}})"},
        {"a scheme given twice", R"({"endpoints": {"businessCloudUrl": "https://https://cloud.example"}})"},
        {"brackets round no IPv6 address", R"({"endpoints": {"businessCloudUrl": "https://[cloud.example]"}})"},
        {"an unclosed bracket", R"({"endpoints": {"businessCloudUrl": "https://[2001:db8::10"}})"},
        {"a cloud host with a path", R"({"endpoints": {"businessCloudUrl": "https://cloud.example/api"}})"},
        {"a cloud host with a slash", R"({"endpoints": {"businessCloudUrl": "https://cloud.example/"}})"},
        {"a cloud host with a query", R"({"endpoints": {"businessCloudUrl": "https://cloud.example?a=1"}})"},
        {"a cloud host with a fragment", R"({"endpoints": {"businessCloudUrl": "https://cloud.example#top"}})"},
        {"a cloud host with user info", R"({"endpoints": {"businessCloudUrl": "https://user:pw@cloud.example"}})"},
        {"an invalid host", R"({"endpoints": {"businessCloudUrl": "https://cloud example"}})"},
        {"an empty label", R"({"endpoints": {"businessCloudUrl": "https://cloud..example"}})"},
        {"a wrong cloud host beside a good one",
         R"({"endpoints": {"businessCloudUrl": "https://a.test", "messageCloudUrl": "https://a.test:8443"}})"},
        {"a plain http web site", R"({"endpoints": {"businessCloudUrl": "https://a.test", "platformWebUrl": "http://a.test"}})"},
        {"a port out of range", R"({"endpoints": {"businessCloudUrl": "https://a.test", "port": 70000}})"},
        {"a fractional port", R"({"endpoints": {"port": 44.5}})"},
        {"a certificate name that is no text", R"({"endpoints": {"platformCertName": 7}})"},
        {"a root row without pattern", R"({"roots": [{"certificates": [")" + root + R"("]}]})"},
        {"a missing certificate file",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.a.test", "certificates": ["none.pem"]}]})"},
        {"a file that is no certificate",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.b.test", "certificates": ["deployment-1.json"]}]})"},
        {"a damaged certificate",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.c.test", "certificates": ["damaged.pem"]}]})"},
        {"a bundle with a damaged certificate after a good one",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.d.test", "certificates": ["good-then-damaged.pem"]}]})"},
        {"a pattern given twice",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.e.test", "certificates": [")" + root +
             R"("]}, {"pattern": "*.e.test", "certificates": [")" + root + R"("]}]})"},
        {"a pattern within an earlier one",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.f.test", "certificates": [")" + root +
             R"("]}, {"pattern": "*api.f.test", "certificates": [")" + root + R"("]}]})"},
        {"an unknown setting",
         std::string(R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"statistics/endpoint": )"
                     R"("https://stats.a.test", "statistics/signingsecret": ")") + kSecret + R"("}})"},
        {"an unknown device setting beside the known ones",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"device/cameraPublicKey": "camera",)"
         R"( "device/recorderPublicKey": "recorder", "device/password": "pw"}})"},
        {"a device key that is no text",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"device/recorderPublicKey": ["pem"]}})"},
        {"a setting that is a number",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"statistics/endpoint": "https://stats.a.test", "statistics/accessKeyId": 7}})"},
        {"a setting that is null",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"update/platform": null}})"},
        {"a setting that is an object",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": {"update/installerPublicKey": {"pem": "x"}}})"},
        {"settings that are a list",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": ["statistics/endpoint", "https://stats.a.test"]})"},
        {"settings that are a text",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "settings": "statistics/endpoint=https://stats.a.test"})"},
        {"a pattern the store holds already",
         R"({"endpoints": {"businessCloudUrl": "https://a.test"}, "roots": [{"pattern": "*.g.test", "certificates": [")" + root +
             R"("]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_EQ(DeploymentSettings::applyFile(write(c.text), &why), -1);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(why.contains(QLatin1String(kSecret))) << why.toStdString();
        EXPECT_EQ(gatewayEndpoints().businessCloudUrl, saved_.businessCloudUrl);
        EXPECT_EQ(gatewayEndpoints().messageCloudUrl, saved_.messageCloudUrl);
        EXPECT_EQ(gatewayEndpoints().port, saved_.port);
        EXPECT_EQ(gatewayEndpoints().platformCertName, saved_.platformCertName);
    }
    QString why;
    EXPECT_EQ(DeploymentSettings::applyFile(QString::fromStdString(dir_.file("absent.json")), &why), -1);
    for (const char* host : {"svc.c.test", "svc.d.test", "svc.e.test", "svc.f.test"}) {
        EXPECT_EQ(knet::aio::SSLManager::instance().findEntry(host, nullptr), nullptr) << host;
    }
    // No setting of a refused file is kept for the configuration either.
    EXPECT_EQ(DeploymentSettings::writeSettings(), 0);
    EXPECT_EQ(config().statisticsEndpoint(), "");
    EXPECT_EQ(config().statisticsAccessKeyId(), "");
    EXPECT_EQ(config().statisticsSigningSecret(), "");
    EXPECT_EQ(config().updatePlatform(), "WINDOWS");
    EXPECT_EQ(config().installerPublicKey(), "");
    EXPECT_EQ(config().cameraPublicKey(), "");
    EXPECT_EQ(config().recorderPublicKey(), "");
}

// The deployment's statistics and update values reach the configuration,
// each read back through its getter; a value not given keeps the one stored.
TEST_F(DeploymentFile, GivenSettingsAreStoredInTheConfiguration) {
    using Getter = std::string (HalvoAppConfigManager::*)();
    struct Read {
        const char* key;
        Getter get;
    };
    const Read reads[] = {
        {"statistics/accessKeyId", &HalvoAppConfigManager::statisticsAccessKeyId},
        {"statistics/signingSecret", &HalvoAppConfigManager::statisticsSigningSecret},
        {"statistics/endpoint", &HalvoAppConfigManager::statisticsEndpoint},
        {"update/packageName", &HalvoAppConfigManager::updatePackageName},
        {"update/platform", &HalvoAppConfigManager::updatePlatform},
        {"update/installerPublicKey", &HalvoAppConfigManager::installerPublicKey},
        {"device/cameraPublicKey", &HalvoAppConfigManager::cameraPublicKey},
        {"device/recorderPublicKey", &HalvoAppConfigManager::recorderPublicKey},
    };
    const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::map<std::string, std::string> stored;
    };
    const Case cases[] = {
        {"every setting",
         {std::string(R"({"settings": {"statistics/accessKeyId": "AKID0001", "statistics/signingSecret": ")") + kSecret +
          R"(", "statistics/endpoint": "https://stats.example.test:8443", "update/packageName": "com.example.viewer",)"
          R"( "update/platform": "LINUX", "update/installerPublicKey": "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n",)"
          R"( "device/cameraPublicKey": "camera-pem", "device/recorderPublicKey": "recorder-pem"}})"},
         {{"statistics/accessKeyId", "AKID0001"},
          {"statistics/signingSecret", kSecret},
          {"statistics/endpoint", "https://stats.example.test:8443"},
          {"update/packageName", "com.example.viewer"},
          {"update/platform", "LINUX"},
          {"update/installerPublicKey", pem},
          {"device/cameraPublicKey", "camera-pem"},
          {"device/recorderPublicKey", "recorder-pem"}}},
        {"one setting beside the endpoints, the rest kept",
         {R"({"endpoints": {"businessCloudUrl": "https://cloud.example.test"}, "settings": {"statistics/endpoint": "https://stats.example.test"}})"},
         {{"statistics/accessKeyId", "earlier-id"},
          {"statistics/signingSecret", "earlier-secret"},
          {"statistics/endpoint", "https://stats.example.test"},
          {"update/packageName", "com.quorvex.halvo.client"},
          {"update/platform", "WINDOWS"},
          {"update/installerPublicKey", ""},
          {"device/cameraPublicKey", ""},
          {"device/recorderPublicKey", ""}}},
        {"an empty text clears",
         {R"({"settings": {"statistics/accessKeyId": "", "statistics/signingSecret": ""}})"},
         {{"statistics/accessKeyId", ""},
          {"statistics/signingSecret", ""},
          {"statistics/endpoint", ""},
          {"update/packageName", "com.quorvex.halvo.client"},
          {"update/platform", "WINDOWS"},
          {"update/installerPublicKey", ""},
          {"device/cameraPublicKey", ""},
          {"device/recorderPublicKey", ""}}},
        {"a later file's value over an earlier one's",
         {R"({"settings": {"update/platform": "LINUX", "statistics/accessKeyId": "first-id"}})",
          R"({"settings": {"update/platform": "LINUX64"}})"},
         {{"statistics/accessKeyId", "first-id"},
          {"statistics/signingSecret", "earlier-secret"},
          {"statistics/endpoint", ""},
          {"update/packageName", "com.quorvex.halvo.client"},
          {"update/platform", "LINUX64"},
          {"update/installerPublicKey", ""},
          {"device/cameraPublicKey", ""},
          {"device/recorderPublicKey", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh configuration holding an earlier key pair.
        halvo::test::TempDir root;
        config().closeDatabases();
        config().openDatabases(root.path());
        ASSERT_EQ(config().setDeploymentText("statistics/accessKeyId", "earlier-id"), 0);
        ASSERT_EQ(config().setDeploymentText("statistics/signingSecret", "earlier-secret"), 0);
        for (const std::string& text : c.files) {
            QString why;
            ASSERT_EQ(DeploymentSettings::applyFile(write(text), &why), 0) << why.toStdString();
        }
        // Kept until written: the configuration is not open when the file
        // is applied.
        EXPECT_EQ(config().statisticsAccessKeyId(), "earlier-id");
        EXPECT_EQ(DeploymentSettings::writeSettings(), 0);
        for (const Read& r : reads) EXPECT_EQ((config().*r.get)(), c.stored.at(r.key)) << r.key;
        // Written once: a second call stores nothing again.
        ASSERT_EQ(config().setDeploymentText("update/platform", "OTHER"), 0);
        EXPECT_EQ(DeploymentSettings::writeSettings(), 0);
        EXPECT_EQ(config().updatePlatform(), "OTHER");
        config().closeDatabases();
    }
    config().openDatabases(configFolder_.path());
}

// A value that cannot be stored is named in the log, never shown.
TEST_F(DeploymentFile, AFailedWriteIsLoggedWithoutItsValue) {
    QString why;
    ASSERT_EQ(DeploymentSettings::applyFile(
                  write(std::string(R"({"settings": {"statistics/signingSecret": ")") + kSecret + R"("}})"), &why),
              0)
        << why.toStdString();
    config().closeDatabases();
    halvo::test::LogCapture log;
    EXPECT_EQ(DeploymentSettings::writeSettings(), -1);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("statistics/signingSecret"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kSecret), std::string::npos) << lines;
    config().openDatabases(configFolder_.path());
    EXPECT_EQ(config().statisticsSigningSecret(), "");
}

// The device keys of the file are the ones a changed camera's or recorder's
// password is encrypted with once the settings are stored and applied; a
// later file's empty text leaves that kind with no key, the other kept.
TEST_F(DeploymentFile, DeviceKeysOfTheFileEncryptDevicePasswords) {
    struct KeyPair {
        std::string privatePem;
        std::string publicPem;
    };
    const auto makeKey = [this](const std::string& name) {
        const std::string path = dir_.file(name + ".key");
        const auto made = runCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                      "-out", path});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        const auto pub = runCommand({"openssl", "pkey", "-in", path, "-pubout"});
        EXPECT_EQ(pub.exitCode, 0) << pub.err;
        std::ostringstream privatePem;
        privatePem << std::ifstream(path).rdbuf();
        return KeyPair{privatePem.str(), pub.out};
    };
    const KeyPair camera = makeKey("camera");
    const KeyPair recorder = makeKey("recorder");
    ASSERT_FALSE(HasFailure());
    const auto settingsFile = [this](const QJsonObject& settings) {
        return write(QJsonDocument(QJsonObject{{"settings", settings}}).toJson().toStdString());
    };
    const auto applyAndStore = [](const QString& path) {
        QString why;
        ASSERT_EQ(DeploymentSettings::applyFile(path, &why), 0) << why.toStdString();
        ASSERT_EQ(DeploymentSettings::writeSettings(), 0);
        DeploymentSettings::applyDevicePublicKeys();
    };

    applyAndStore(settingsFile({{"device/cameraPublicKey", QString::fromStdString(camera.publicPem)},
                                {"device/recorderPublicKey", QString::fromStdString(recorder.publicPem)}}));
    const std::string forCamera = DeviceUtil::rsaEncryptCameraKey("pw");
    const std::string forRecorder = DeviceUtil::rsaEncryptDefault("pw");
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(camera.privatePem, forCamera), "pw");
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(recorder.privatePem, forRecorder), "pw");
    // Each kind has its own key, not the other's.
    EXPECT_NE(DeviceUtil::rsaDecryptWithKey(recorder.privatePem, forCamera), "pw");
    EXPECT_NE(DeviceUtil::rsaDecryptWithKey(camera.privatePem, forRecorder), "pw");

    applyAndStore(settingsFile({{"device/cameraPublicKey", ""}}));
    EXPECT_EQ(DeviceUtil::rsaEncryptCameraKey("pw"), "");
    EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(recorder.privatePem, DeviceUtil::rsaEncryptDefault("pw")), "pw");

    applyAndStore(settingsFile({{"device/recorderPublicKey", ""}}));
    EXPECT_EQ(DeviceUtil::rsaEncryptDefault("pw"), "");
}

// A root bundle: connections to the pattern's hosts trust every root in it.
TEST_F(DeploymentFile, EveryCertificateOfARootBundleIsTrusted) {
    halvo::test::TestCA first("Deployment Bundle Root 1");
    halvo::test::TestCA second("Deployment Bundle Root 2");
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    std::ofstream(dir_.file("bundle.pem")) << first.certPem() << second.certPem();
    QString why;
    ASSERT_EQ(DeploymentSettings::applyFile(
                  write(R"({"endpoints": {"businessCloudUrl": "https://a.bundle.test"},)"
                        R"( "roots": [{"pattern": "*.bundle.test", "certificates": ["bundle.pem"]}]})"),
                  &why),
              0)
        << why.toStdString();
    EXPECT_EQ(gatewayEndpoints().businessCloudUrl, "https://a.bundle.test");
    const knet::aio::SSLContextEntry* entry = knet::aio::SSLManager::instance().findEntry("svc.bundle.test", nullptr);
    ASSERT_NE(entry, nullptr);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(entry->ctx()));
    EXPECT_EQ(sk_X509_OBJECT_num(objects), 2);
}

}  // namespace
