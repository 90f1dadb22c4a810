#include "net/statistics/crash_file_upload_net_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "tests/app/crash/crash_folder.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace knet::statistics {
namespace {

using halvo::test::Simulator;
using halvo::test::namesIn;
using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::FakeClock;

constexpr const char* kHost = "127.0.0.1";
const char kKeyId[] = "7d6c5b4a39281706f5e4d3c2b1a09f8e";
const char kSecret[] = "1a2b3c4d5e6f708192a3b4c5d6e7f809";
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr int64_t kFinishMs = 120000;

class CrashUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        crash_ = dir_.file("crash") + "/";
        ASSERT_EQ(mkdir(crash_.c_str(), 0700), 0);
    }

    bool startServer(const nlohmann::json& rules = nlohmann::json::array()) {
        server_ = halvo::test::statistics::startStatisticsServer(dir_, kKeyId, kSecret, rules);
        if (!server_) return false;
        return true;
    }
    void initialize(const std::string& host, int port, const std::string& keyId = kKeyId) {
        stats_.setEndpoint(host, port);
        DataBasicInfo info;
        info.appName = "com.quorvex.halvo";
        info.appVersion = "4.2.0.63";
        info.source = "linux";
        info.systemVersion = "Debian 12";
        info.deviceModel = "Test Box";
        stats_.initialize(info, "guid-4711", cache_.path(), "", true, true, keyId, kSecret);
    }
    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(crash_ + name, std::ios::binary) << bytes;
    }
    // One pass of a new uploader over the crash folder, waited for.
    std::shared_ptr<CrashFileUploadNetService> runPass() {
        auto service = std::make_shared<CrashFileUploadNetService>(stats_, crash_);
        EXPECT_EQ(service->start(), 0);
        EXPECT_EQ(service->start(), -1);
        EXPECT_TRUE(service->waitFinished(kFinishMs));
        return service;
    }
    std::vector<nlohmann::json> requests() const { return halvo::test::statistics::requestLog(*server_); }

    halvo::test::TempDir dir_;
    std::string crash_;
    // Retry delays (5-30 s) pass at once; the wait for an answer does not.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1700000000000LL, 31000);
    CacheFolder cache_;
    std::unique_ptr<Simulator> server_;
    DataStatisticsInterface stats_{clock_};
};

TEST_F(CrashUploadTest, EachReportGoesInOneSignedMultipartPostAndIsDeleted) {
    ASSERT_TRUE(startServer());
    initialize(kHost, server_->port("https"));
    std::string binary = "HalvoClient crash report 1\n";
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    binary += "\r\n--upload-crash-log-boundary--\r\n";  // the boundary text inside the file
    writeFile("crash_x64_4.2.0.63_2026-12-20 10-00-01.dmp", binary);
    writeFile("notes.txt", "plain text");
    writeFile("empty.dmp", "");
    writeFile("huge.dmp", std::string(CrashFileUploadNetService::kMaxFileBytes, 'x'));
    ASSERT_EQ(mkdir((crash_ + "folder.dmp").c_str(), 0700), 0);

    auto service = runPass();
    EXPECT_EQ(service->requestsSent(), 2);
    const auto lines = server_->waitForLogLines(2);
    ASSERT_EQ(lines.size(), 2u) << server_->output();
    const auto log = requests();
    const std::pair<size_t, const char*> expected[] = {{binary.size(), "WinCrash"}, {10, "default"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& entry = log[i];
        EXPECT_EQ(entry["path"], CrashFileUploadNetService::kPath);
        EXPECT_EQ(entry["sig_ok"], true) << entry["problems"].dump();
        EXPECT_EQ(entry["reply_status"], 200);
        EXPECT_EQ(entry["headers"]["Content-Type"], "multipart/form-data; boundary=--upload-crash-log-boundary--");
        EXPECT_FALSE(entry["headers"].contains("Accept-Encoding")) << entry["headers"].dump();
        EXPECT_EQ(entry["headers"]["User-Agent"], "Win");
        const nlohmann::json& crash = entry["crash"];
        EXPECT_EQ(crash["agree"], true) << crash.dump();
        for (const char* parser : {"email", "werkzeug"}) {
            SCOPED_TRACE(parser);
            const nlohmann::json& split = crash[parser];
            EXPECT_EQ(split["parts"], (nlohmann::json{"crashLog", "crashParams"}));
            EXPECT_EQ(split["filename_is_md5"], true) << split.dump();
            EXPECT_EQ(split["size"], expected[i].first);
            EXPECT_EQ(split["params_keys"], (nlohmann::json{"ct", "ep", "sr", "srp", "usi", "uvi"}));
            const nlohmann::json& params = split["params"];
            EXPECT_EQ(params["ct"].get<int64_t>() % 1000, 0);
            EXPECT_GT(params["ct"].get<int64_t>(), 0);
            EXPECT_EQ(params["ep"], (nlohmann::json{{"exty", expected[i].second}}));
            EXPECT_EQ(params["sr"], "linux");
            EXPECT_EQ(params["srp"], stats_.basicInfoJson());
            EXPECT_EQ(params["usi"], kEmptyMd5);
            EXPECT_EQ(params["uvi"], "guid-4711");
        }
        // Neither the file's name nor its folder leaves the computer.
        EXPECT_EQ(entry["body"].get<std::string>().find("crash_x64"), std::string::npos);
        EXPECT_EQ(entry["body"].get<std::string>().find(dir_.path()), std::string::npos);
    }
    // Sent files are gone, the 5 MiB one went unsent, the empty one stays.
    EXPECT_EQ(namesIn(crash_), (std::vector<std::string>{"empty.dmp", "folder.dmp"}));

    // The next start finds nothing to send.
    auto again = runPass();
    EXPECT_EQ(again->requestsSent(), 0);
    EXPECT_EQ(server_->logLines().size(), 2u);
}

// The largest report kept still goes whole, its part heads and the
// parameters part after it: the body has room for them beyond the file.
TEST_F(CrashUploadTest, TheLargestReportKeptGoesWholeWithItsParameters) {
    ASSERT_TRUE(startServer());
    initialize(kHost, server_->port("https"));
    writeFile("largest.dmp", std::string(CrashFileUploadNetService::kMaxFileBytes - 1, 'y'));
    auto service = runPass();
    EXPECT_EQ(service->requestsSent(), 1);
    ASSERT_EQ(server_->waitForLogLines(1).size(), 1u) << server_->output();
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    const nlohmann::json& entry = log[0];
    EXPECT_EQ(entry["reply_status"], 200);
    for (const char* parser : {"email", "werkzeug"}) {
        SCOPED_TRACE(parser);
        const nlohmann::json& split = entry["crash"][parser];
        EXPECT_EQ(split["parts"], (nlohmann::json{"crashLog", "crashParams"})) << split.dump();
        EXPECT_EQ(split["size"], CrashFileUploadNetService::kMaxFileBytes - 1);
        EXPECT_EQ(split["filename_is_md5"], true);
        EXPECT_EQ(split["params"]["uvi"], "guid-4711");
    }
    EXPECT_EQ(namesIn(crash_), std::vector<std::string>{});
}

TEST_F(CrashUploadTest, AFailedUploadIsSentAgainBoundedlyAndTheFileKept) {
    struct Row {
        const char* name;
        nlohmann::json rule;
        int32_t lastError;
    };
    const nlohmann::json any = {{"service", "statistics"}};
    const Row rows[] = {
        {"error_code -1", {{"match", any}, {"reply", {{"error_code", -1}, {"msg", "busy"}}}}, -1},
        {"status 500", {{"match", any}, {"status", 500}}, 500},
        {"a reply that is not JSON", {{"match", any}, {"fault", "non_json"}}, CrashFileUploadNetService::kBadReplyText},
        {"no error_code", {{"match", any}, {"reply", {{"msg", "ok"}}}}, CrashFileUploadNetService::kBadReplyText},
        {"a reply nested past the bound", {{"match", any}, {"raw", halvo::test::statistics::deeplyNestedAcceptance()}},
         CrashFileUploadNetService::kBadReplyText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startServer(nlohmann::json::array({row.rule})));
        initialize(kHost, server_->port("https"));
        writeFile("crash.dmp", "report");
        const size_t waitsBefore = clock_->requested().size();
        auto service = runPass();
        EXPECT_EQ(service->requestsSent(), CrashFileUploadNetService::kMaxFailures);
        EXPECT_EQ(server_->waitForLogLines(3).size(), 3u);
        // Every failure but the last is followed by a pause of 5 to 30 s
        // before the file goes again.
        const std::vector<int64_t> waits = clock_->requested();
        const auto pauses = std::count_if(waits.begin() + static_cast<std::ptrdiff_t>(waitsBefore), waits.end(),
                                          [](int64_t ms) { return ms >= 5000 && ms <= 30000; });
        EXPECT_EQ(pauses, CrashFileUploadNetService::kMaxFailures - 1);
        EXPECT_EQ(service->lastError(), row.lastError);
        EXPECT_EQ(namesIn(crash_), std::vector<std::string>{"crash.dmp"});
        server_.reset();
    }
}

TEST_F(CrashUploadTest, SecretsOfTheReplyStayOutOfTheLog) {
    const char kReplyToken[] = "reply-token-5e1f";
    ASSERT_TRUE(startServer(nlohmann::json::array(
        {{{"match", {{"service", "statistics"}}}, {"reply", {{"error_code", 0}, {"token", kReplyToken}}}}})));
    initialize(kHost, server_->port("https"));
    writeFile("crash.dmp", "report");
    halvo::test::LogCapture log;
    auto service = runPass();
    EXPECT_EQ(service->requestsSent(), 1);
    EXPECT_EQ(namesIn(crash_), std::vector<std::string>{});
    const std::string lines = log.take();
    EXPECT_NE(lines.find("upload crash file ret "), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"***\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kReplyToken), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kSecret), std::string::npos);
}

TEST_F(CrashUploadTest, NothingIsSentWithoutEndpointOrKeys) {
    ASSERT_TRUE(startServer());
    struct Row {
        const char* name;
        std::string host;
        std::string keyId;
    };
    const Row rows[] = {{"no endpoint", "", kKeyId}, {"no key pair", kHost, ""}};
    writeFile("crash.dmp", "report");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DataStatisticsInterface stats(clock_);
        stats.setEndpoint(row.host, server_->port("https"));
        CacheFolder cache(2);
        stats.initialize(DataBasicInfo{}, "guid", cache.path(), "", true, true, row.keyId, row.keyId.empty() ? "" : kSecret);
        auto service = std::make_shared<CrashFileUploadNetService>(stats, crash_);
        ASSERT_EQ(service->start(), 0);
        ASSERT_TRUE(service->waitFinished(kFinishMs));
        EXPECT_EQ(service->requestsSent(), 0);
        EXPECT_EQ(namesIn(crash_), std::vector<std::string>{"crash.dmp"});
    }
    EXPECT_TRUE(server_->logLines().empty());
}

TEST_F(CrashUploadTest, FolderEndsEmptyOnlyWhenMoreThanFiftyMebibytesAreLeft) {
    // Uploads are off here: every file stays, so the folder's size decides.
    struct Row {
        const char* name;
        int files;
        bool cleared;
    };
    const Row rows[] = {{"empty folder", 0, false}, {"50,000,000 bytes", 10, false}, {"55,000,000 bytes", 11, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& name : namesIn(crash_)) unlink((crash_ + name).c_str());
        for (int i = 0; i < row.files; ++i) writeFile("crash" + std::to_string(i) + ".dmp", std::string(5000000, 'r'));
        auto service = runPass();
        EXPECT_EQ(service->requestsSent(), 0);
        EXPECT_EQ(namesIn(crash_).size(), row.cleared ? 0u : static_cast<size_t>(row.files));
    }
}

// Made without an interface, the uploader signs and describes with the
// process-wide one.
TEST_F(CrashUploadTest, WithoutAnInterfaceTheProcessWideOneSigns) {
    ASSERT_TRUE(startServer());
    DataStatisticsInterface& stats = DataStatisticsInterface::instance();
    stats.setEndpoint(kHost, server_->port("https"));
    CacheFolder cache(3);
    stats.initialize(DataBasicInfo{}, "guid-process", cache.path(), "", true, true, kKeyId, kSecret);
    writeFile("crash.dmp", "report");
    auto service = std::make_shared<CrashFileUploadNetService>(crash_);
    ASSERT_EQ(service->start(), 0);
    ASSERT_TRUE(service->waitFinished(kFinishMs));
    EXPECT_EQ(service->requestsSent(), 1);
    const auto lines = server_->waitForLogLines(1);
    ASSERT_EQ(lines.size(), 1u) << server_->output();
    const nlohmann::json entry = requests()[0];
    EXPECT_EQ(entry["sig_ok"], true) << entry.dump();
    EXPECT_EQ(entry["crash"]["email"]["params"]["uvi"], "guid-process") << entry.dump();
    EXPECT_TRUE(namesIn(crash_).empty());
    stats.setEndpoint("", 443);
}

TEST_F(CrashUploadTest, AnEmptyFolderNameEndsAtOnce) {
    auto service = std::make_shared<CrashFileUploadNetService>(stats_, "");
    ASSERT_EQ(service->start(), 0);
    EXPECT_TRUE(service->waitFinished(kFinishMs));
    EXPECT_EQ(service->requestsSent(), 0);
}

}  // namespace
}  // namespace knet::statistics
