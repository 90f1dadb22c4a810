#include "net/statistics/cloud_service_data_upload_net_service.h"

#include <gtest/gtest.h>

#include "net/statistics/statistics_error.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {
namespace {

using halvo::test::Simulator;
using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::FakeClock;
using Upload = CloudServiceDataUploadNetService;

constexpr const char* kHost = "127.0.0.1";
const char kKeyId[] = "9e8d7c6b5a4938271605f4e3d2c1b0a9";
const char kSecret[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

TEST(CloudUploadEndpoint, AddressesSplitAtTheirColons) {
    struct Row {
        std::string address;
        std::string serviceAddress;
        int32_t port;
        bool isDefault;
    };
    const Row rows[] = {
        {"", Upload::kDefaultServiceAddress, 443, true},
        {"https://127.0.0.1:8443", "https://127.0.0.1", 8443, false},
        {"https://stats.example.net", Upload::kDefaultServiceAddress, 443, true},
        {"https://stats.example.net:", Upload::kDefaultServiceAddress, 443, true},
        {"https://stats.example.net:443/path", "https://stats.example.net", 443, false},
        {"https://stats.example.net:port", "https://stats.example.net", 0, false},
        {"https://[::1]:443", Upload::kDefaultServiceAddress, 443, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Upload::Endpoint endpoint = Upload::endpointOf(row.address);
        EXPECT_EQ(endpoint.serviceAddress, row.serviceAddress);
        EXPECT_EQ(endpoint.port, row.port);
        EXPECT_EQ(endpoint.isDefault, row.isDefault);
    }
}

class CloudUploadTest : public ::testing::Test {
protected:
    void TearDown() override { setSharedCloudUploadAccessInfo({}); }

    bool startServer(const nlohmann::json& rules = nlohmann::json::array()) {
        server_ = halvo::test::statistics::startStatisticsServer(dir_, kKeyId, kSecret, rules);
        if (!server_) return false;
        setSharedCloudUploadAccessInfo({"https://127.0.0.1:" + std::to_string(server_->port("https")), "", ""});
        return true;
    }
    void initialize(bool full = false) {
        DataBasicInfo info;
        info.appName = "com.quorvex.halvo";
        info.appVersion = "4.2.0.63";
        info.source = "linux";
        stats_.initialize(info, "guid-cloud", cache_.path(), "", true, true, kKeyId, kSecret);
        if (full) {
            stats_.setExtraParam("channel", "beta");
            stats_.setTimeZone(8);
        }
    }
    std::shared_ptr<Upload> upload() {
        DataEventCloudService event;
        event.name = "CloudService.Play";
        event.deviceId = "DEV-1";
        event.channelId = 2;
        event.createTime = 1700000000000LL;
        return std::make_shared<Upload>(stats_, event);
    }
    std::vector<nlohmann::json> requests() const { return halvo::test::statistics::requestLog(*server_); }

    halvo::test::TempDir dir_;
    // Retry delays pass at once.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1700000000000LL, 31000);
    CacheFolder cache_;
    std::unique_ptr<Simulator> server_;
    DataStatisticsInterface stats_{clock_};
};

TEST_F(CloudUploadTest, OneSignedCanonicalPostOnTheCallersThread) {
    ASSERT_TRUE(startServer());
    initialize(true);
    kutil::threads::setThreadName("cloud-caller");
    auto service = upload();
    service->run();
    EXPECT_EQ(kutil::threads::threadName(), "cloud-caller");
    EXPECT_EQ(service->state(), Upload::kDone);
    EXPECT_EQ(service->serviceAddress(), "https://127.0.0.1");
    EXPECT_EQ(service->port(), server_->port("https"));
    const auto lines = server_->waitForLogLines(1);
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json entry = requests()[0];
    EXPECT_EQ(entry["path"], Upload::kPath);
    EXPECT_EQ(entry["sig_ok"], true) << entry.dump();
    EXPECT_EQ(entry["canonical"], true);
    EXPECT_EQ(entry["request_id"], 100663296);
    const std::string body = entry["body"];
    std::vector<std::string> keys;
    for (const char* key : {"\"el\":", "\"ex\":", "\"lg\":", "\"sr\":", "\"srp\":", "\"tz\":", "\"uvi\":"})
        if (body.find(key) != std::string::npos) keys.push_back(key);
    EXPECT_EQ(keys.size(), 6u) << body;  // no language is set
    size_t last = 0;
    for (const std::string& key : keys) {
        EXPECT_GT(body.find(key), last) << key << " in " << body;
        last = body.find(key);
    }
    const nlohmann::json parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["el"].size(), 1u);
    EXPECT_EQ(parsed["el"][0]["ep"]["deviceId"], "DEV-1");
    EXPECT_EQ(parsed["tz"], 8);
    EXPECT_EQ(parsed["uvi"], "guid-cloud");
}

// The interface's own entry: the address it stores is the one the upload
// goes to, and the call returns once the event, stamped now, is confirmed.
TEST_F(CloudUploadTest, TheInterfaceSendsOneEventToTheAddressItStored) {
    server_ = halvo::test::statistics::startStatisticsServer(dir_, kKeyId, kSecret, nlohmann::json::array());
    ASSERT_TRUE(server_);
    initialize();
    stats_.setCloudUploadAccessInfo({"https://127.0.0.1:" + std::to_string(server_->port("https")), "", ""});
    EXPECT_EQ(sharedCloudUploadAccessInfo().serviceAddress,
              "https://127.0.0.1:" + std::to_string(server_->port("https")));
    const int64_t stamped = clock_->nowMs();
    stats_.uploadCloudServiceEvent("CloudService.Download", "DEV-9", "owner@example.net", 3, {"1700000000", "1700000060"});
    // Confirmed before the call returned: one request, and no other follows.
    ASSERT_EQ(server_->waitForLogLines(1).size(), 1u);
    const auto all = requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["path"], Upload::kPath);
    EXPECT_EQ(all[0]["sig_ok"], true) << all[0].dump();
    const nlohmann::json event = nlohmann::json::parse(all[0]["body"].get<std::string>())["el"][0];
    EXPECT_EQ(event["eid"], "CloudService.Download");
    EXPECT_EQ(event["ct"], stamped);
    EXPECT_EQ(event["ep"]["deviceId"], "DEV-9");
    EXPECT_EQ(event["ep"]["cloudUserName"], "owner@example.net");
    EXPECT_EQ(event["ep"]["channelId"], 3);
    EXPECT_EQ(event["ep"]["timestampList"], nlohmann::json::array({"1700000000", "1700000060"}));
}

TEST_F(CloudUploadTest, RepliesDecideHowOftenItIsSent) {
    const nlohmann::json any = {{"service", "statistics"}};
    struct Row {
        const char* name;
        nlohmann::json rule;
        size_t requests;
        Upload::State state;
        int32_t lastError;
    };
    const Row rows[] = {
        {"error_code 0", {{"match", any}, {"reply", {{"error_code", 0}}}}, 1, Upload::kDone, 0},
        {"401 with error_code 0", {{"match", any}, {"status", 401}, {"reply", {{"error_code", 0}}}}, 1, Upload::kDone,
         0},
        {"error_code -1, three in all", {{"match", any}, {"reply", {{"error_code", -1}, {"msg", "no"}}}}, 3,
         Upload::kFailed, -1},
        {"status 500, three in all", {{"match", any}, {"status", 500}}, 3, Upload::kFailed, 500},
        {"not JSON, three in all", {{"match", any}, {"fault", "non_json"}}, 3, Upload::kFailed, kBadReply},
        {"nested past the bound, three in all",
         {{"match", any}, {"raw", halvo::test::statistics::deeplyNestedAcceptance()}}, 3, Upload::kFailed, kBadReply},
    };
    initialize();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startServer(nlohmann::json::array({row.rule})));
        auto service = upload();
        service->run();
        EXPECT_EQ(service->state(), row.state);
        EXPECT_EQ(service->requestsSent(), static_cast<int32_t>(row.requests));
        EXPECT_EQ(server_->waitForLogLines(row.requests).size(), row.requests);
        EXPECT_EQ(service->lastError(), row.lastError);
        server_.reset();
    }
}

TEST_F(CloudUploadTest, NoPeerEndsAfterThreeCountedFailures) {
    initialize();
    const int port = halvo::test::freePort();
    setSharedCloudUploadAccessInfo({"https://127.0.0.1:" + std::to_string(port), "", ""});
    auto service = upload();
    service->run();
    EXPECT_NE(service->state(), Upload::kDone);
    EXPECT_EQ(service->retries(), 3);
    EXPECT_EQ(service->requestsSent(), 0);
}

// An address the client cannot be set up for (no host) is tried seven
// times, 500 ms apart; those set-ups use up the shared count, so the
// failure that follows ends the upload without one request.
TEST_F(CloudUploadTest, ClientSetUpFailuresUseUpTheSharedRetryCount) {
    initialize();
    setSharedCloudUploadAccessInfo({"https://:443", "", ""});
    halvo::test::LogCapture log;
    auto service = upload();
    service->run();
    const std::string lines = log.take();
    EXPECT_EQ(service->state(), Upload::kFailed);
    EXPECT_EQ(service->lastError(), kSetServerFailed);
    EXPECT_EQ(service->retries(), Upload::kMaxClientRetries + 2);  // seven set-ups and the failure
    EXPECT_EQ(service->requestsSent(), 0);
    size_t setUpRetries = 0;
    for (size_t at = lines.find("retry init client after 500 milliseconds"); at != std::string::npos;
         at = lines.find("retry init client after 500 milliseconds", at + 1))
        ++setUpRetries;
    EXPECT_EQ(setUpRetries, static_cast<size_t>(Upload::kMaxClientRetries));
    EXPECT_EQ(lines.find("retry upload after"), std::string::npos) << "no upload attempt is left";
}

TEST_F(CloudUploadTest, TheDeadlineEndsAWaitForAnAnswer) {
    ASSERT_TRUE(startServer(nlohmann::json::array({{{"match", {{"service", "statistics"}}}, {"delay_ms", 60000}}})));
    initialize();
    auto service = upload();
    service->run(1500);
    EXPECT_EQ(service->state(), Upload::kWaiting);
    EXPECT_EQ(service->requestsSent(), 1);
}

TEST_F(CloudUploadTest, NothingIsSentWithoutAKeyPair) {
    ASSERT_TRUE(startServer());
    stats_.initialize(DataBasicInfo{}, "guid", cache_.path(), "", true, true, "", "");
    auto service = upload();
    service->run();
    EXPECT_EQ(service->requestsSent(), 0);
    EXPECT_TRUE(server_->logLines().empty());
}

// Made without an interface, the upload signs and describes with the
// process-wide one.
TEST_F(CloudUploadTest, WithoutAnInterfaceTheProcessWideOneSigns) {
    ASSERT_TRUE(startServer());
    DataBasicInfo info;
    info.source = "linux";
    CacheFolder cache(4);
    DataStatisticsInterface::instance().initialize(info, "guid-process", cache.path(), "", true, true, kKeyId,
                                                   kSecret);
    DataEventCloudService event;
    event.name = "CloudService.Play";
    event.deviceId = "DEV-1";
    event.createTime = 1700000000000LL;
    auto service = std::make_shared<Upload>(event);
    service->run();
    EXPECT_EQ(service->state(), Upload::kDone);
    ASSERT_EQ(server_->waitForLogLines(1).size(), 1u);
    const nlohmann::json entry = requests()[0];
    EXPECT_EQ(entry["sig_ok"], true) << entry.dump();
    EXPECT_EQ(nlohmann::json::parse(entry["body"].get<std::string>())["uvi"], "guid-process");
}

}  // namespace
}  // namespace knet::statistics
