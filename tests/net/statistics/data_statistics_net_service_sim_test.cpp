#include "net/statistics/data_statistics_net_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "net/aio/ssl_manager.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/statistics_error.h"
#include "platform/network_adapters/network_adapters.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/simulator.h"

namespace knet::statistics {
namespace {

using halvo::test::Simulator;
using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::eventually;
using halvo::test::statistics::FakeClock;

constexpr const char* kHost = "127.0.0.1";
const char kKeyId[] = "3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f";
const char kSecret[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class NetServiceSimTest : public ::testing::Test {
protected:
    // Starts the statistics service with `rules`; false (with the reason
    // printed) when it could not start.
    bool startServer(const nlohmann::json& rules = nlohmann::json::array()) {
        server_ = halvo::test::statistics::startStatisticsServer(dir_, kKeyId, kSecret, rules);
        if (!server_) return false;
        return true;
    }
    void initialize(const std::string& host, int port, bool networkAvailable = true,
                    const std::string& keyId = kKeyId) {
        stats_.setEndpoint(host, port);
        DataBasicInfo info;
        info.appName = "com.quorvex.halvo";
        info.appVersion = "1.2.3.4";
        info.source = "linux";
        info.systemVersion = "Debian 12";
        info.deviceModel = "Test Box";
        info.ram = "8192";
        stats_.initialize(info, "5f0c7a8e-guid", folder_.path(), "", true, networkAvailable, keyId, kSecret);
    }
    // A service with `rule` for a fresh start of the same interface: the
    // previous round's records are gone.
    bool startAfresh(const nlohmann::json& rule) {
        if (!startServer(nlohmann::json::array({rule}))) return false;
        if (stats_.cache()) {
            stats_.setMemoryCacheLimit(100);  // drops what memory holds
            stats_.cache()->clearAll();
        }
        initialize(kHost, server_->port("https"));
        return true;
    }
    void track(int count) {
        const std::map<std::string, std::string> params = {{"n", "\xe4\xb8\xad"}};
        for (int i = 0; i < count; ++i) {
            stats_.trackEvent("App.Event" + std::to_string(i), "HalvoClient/Main", &params);
            clock_->advance(1);
        }
    }
    DataStatisticsNetService& service() { return *stats_.netService(); }
    // One upload turn set going and waited for to its end.
    bool uploadTurn() {
        service().triggerUpload();
        return eventually([&] { return service().state() == DataStatisticsNetService::kIdle && service().turns() == 0; },
                          60000);
    }
    std::vector<nlohmann::json> requests() const { return halvo::test::statistics::requestLog(*server_); }

    halvo::test::TempDir dir_;
    // Retry delays (seconds) pass at once; waits for the network do not.
    // As on the system clock, no wait lasts past a day.
    std::shared_ptr<FakeClock> clock_ =
        std::make_shared<FakeClock>(1700000000000LL, 3600000, DataStatisticsNetService::kLongestSleepMs);
    CacheFolder folder_;
    std::unique_ptr<Simulator> server_;
    DataStatisticsInterface stats_{clock_};
};

TEST_F(NetServiceSimTest, HundredTwentyEventsGoInThreeSignedCanonicalPosts) {
    ASSERT_TRUE(startServer());
    initialize(kHost, server_->port("https"));
    track(120);
    ASSERT_TRUE(uploadTurn());
    const auto lines = server_->waitForLogLines(3);
    ASSERT_EQ(lines.size(), 3u) << server_->output();
    const auto log = requests();
    const int sizes[] = {50, 50, 20};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i]["path"], DataStatisticsNetService::kPath);
        EXPECT_EQ(log[i]["sig_ok"], true) << log[i].dump();
        EXPECT_EQ(log[i]["canonical"], true);
        EXPECT_EQ(log[i]["records"], sizes[i]);
        EXPECT_EQ(log[i]["duplicates"], 0);
        EXPECT_EQ(log[i]["reply_status"], 200);
        const nlohmann::json body = nlohmann::json::parse(log[i]["body"].get<std::string>());
        EXPECT_EQ(body["uvi"], "5f0c7a8e-guid");
        EXPECT_EQ(body["sr"], "linux");
        EXPECT_EQ(body["srp"], nlohmann::json({{"apn", "com.quorvex.halvo"}, {"apv", "1.2.3.4"}, {"plv", "Test Box"},
                                               {"sv", "Debian 12"}, {"ram", "8192"}}));
        EXPECT_EQ(body["el"][0]["usi"], "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(body["el"][0]["ep"]["n"], "\xe4\xb8\xad");
    }
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
    EXPECT_EQ(folder_.query("SELECT count(*) FROM LUMEVENTCACHE;"), "0");
    EXPECT_EQ(service().uploadedRecords(), 120);
    EXPECT_EQ(log[0]["peer"], log[2]["peer"]) << "one connection for the whole upload";
}

TEST_F(NetServiceSimTest, RepliesDecideWhatHappensToTheBatch) {
    struct Row {
        const char* name;
        nlohmann::json rule;
        size_t sends;
        bool rowsStay;
        int32_t lastError;
    };
    const nlohmann::json any = {{"service", "statistics"}};
    const Row rows[] = {
        {"error_code -1 is retried, then kept", {{"match", any}, {"reply", {{"error_code", -1}, {"msg", "busy"}}}}, 3,
         true, -1},
        {"401 with JSON is read as 200", {{"match", any}, {"status", 401}}, 1, false, 0},
        {"500 fails", {{"match", any}, {"status", 500}}, 3, true, 500},
        {"a body that is not JSON fails", {{"match", any}, {"fault", "non_json"}}, 3, true, kBadReply},
        {"error_code as text fails", {{"match", any}, {"reply", {{"error_code", "0"}}}}, 3, true, kBadReply},
        {"error_code as a fraction fails", {{"match", any}, {"reply", {{"error_code", 0.5}}}}, 3, true, kBadReply},
        {"one refusal, then accepted", {{"match", any}, {"times", 1}, {"error_code", 7}}, 2, false, 0},
        {"a reply past the bound is not read",
         {{"match", any},
          {"raw", "{\"error_code\":0,\"pad\":\"" + std::string(DataStatisticsNetService::kMaxReplyBytes, 'x') + "\"}"}},
         3, true, kBadReply},
        {"a reply nested past the bound is not read",
         {{"match", any}, {"raw", halvo::test::statistics::deeplyNestedAcceptance()}}, 3, true, kBadReply},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startAfresh(row.rule));
        track(10);
        ASSERT_TRUE(uploadTurn());
        const auto log = requests();
        EXPECT_EQ(log.size(), row.sends);
        for (const auto& entry : log) EXPECT_EQ(entry["sig_ok"], true);
        EXPECT_EQ(stats_.cache()->totalCount(), row.rowsStay ? 10 : 0);
        EXPECT_EQ(service().lastError(), row.lastError);
        server_->stop();
    }
}

// Names and parameters come from device and user text: bytes that are not
// UTF-8 go out replaced, and the batch still goes, instead of ending the
// upload worker in the JSON writer.
TEST_F(NetServiceSimTest, TextThatIsNotUtf8GoesOutReplaced) {
    ASSERT_TRUE(startServer());
    initialize(kHost, server_->port("https"));
    const std::map<std::string, std::string> params = {{"n", "cam\xff\xfe"}, {"\xc3", "\xe4\xb8"}};
    stats_.trackEvent("App.\x80" "Event", "HalvoClient/\xff", &params);
    ASSERT_TRUE(uploadTurn());
    ASSERT_EQ(server_->waitForLogLines(1).size(), 1u) << server_->output();
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["reply_status"], 200);
    const nlohmann::json body = nlohmann::json::parse(log[0]["body"].get<std::string>());
    const std::string replacement = "\xef\xbf\xbd";
    const nlohmann::json& event = body["el"][0];
    EXPECT_EQ(event["ep"]["n"], "cam" + replacement + replacement) << event.dump();
    EXPECT_EQ(event["eid"], "App." + replacement + "Event") << event.dump();
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
}

TEST_F(NetServiceSimTest, ABatchRefusedInThreeTurnsIsDropped) {
    ASSERT_TRUE(startServer(nlohmann::json::array(
        {{{"match", {{"service", "statistics"}}}, {"reply", {{"error_code", -1}, {"msg", "bad record"}}}}})));
    initialize(kHost, server_->port("https"));
    track(5);
    for (int turn = 1; turn <= DataStatisticsNetService::kMaxRefusedTurns; ++turn) {
        SCOPED_TRACE(turn);
        EXPECT_EQ(stats_.cache()->totalCount(), 5);
        ASSERT_TRUE(uploadTurn());
        EXPECT_EQ(requests().size(), static_cast<size_t>(3 * turn));
    }
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
}

// The next batch is made ready while one is in flight: whatever the reply,
// the batches go in the table's order, a failed one is sent again before
// the next, and none goes twice once accepted.
TEST_F(NetServiceSimTest, ABatchReadiedAheadWaitsForTheOneBeforeItToBeAccepted) {
    struct Row {
        const char* name;
        nlohmann::json rule;  // for the requests that hold the second batch
        // Per request: the number of its first record, and its size.
        std::vector<std::pair<int, int>> sent;
        int rowsLeft;
    };
    // The second batch begins with record 50 (the first 100 records are
    // rows, the last 20 still in memory).
    const nlohmann::json second = {{"service", "statistics"}, {"body_contains", "\"eid\":\"App.Event50\""}};
    const Row rows[] = {
        {"refused once", {{"match", second}, {"times", 1}, {"error_code", -1}}, {{0, 50}, {50, 50}, {50, 50}, {100, 20}}, 0},
        {"connection dropped once", {{"match", second}, {"times", 1}, {"fault", "drop"}},
         {{0, 50}, {50, 50}, {50, 50}, {100, 20}}, 0},
        {"refused in every send: the turn's last batch is the same one again",
         {{"match", second}, {"error_code", -1}},
         {{0, 50}, {50, 50}, {50, 50}, {50, 50}, {50, 50}, {50, 50}, {50, 50}}, 70},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(startAfresh(row.rule));
        track(120);
        const int64_t uploadedBefore = service().uploadedRecords();
        ASSERT_TRUE(uploadTurn());
        const auto log = requests();
        std::vector<std::pair<int, int>> sent;
        for (const auto& entry : log) {
            EXPECT_EQ(entry["sig_ok"], true) << entry.dump();
            EXPECT_EQ(entry["canonical"], true);
            const nlohmann::json body = nlohmann::json::parse(entry["body"].get<std::string>());
            const std::string first = body["el"][0]["eid"];
            sent.emplace_back(std::stoi(first.substr(std::string("App.Event").size())),
                              static_cast<int>(body["el"].size()));
            // Each batch is the run of records that follows its first one.
            for (size_t i = 0; i < body["el"].size(); ++i) {
                EXPECT_EQ(body["el"][i]["eid"], "App.Event" + std::to_string(sent.back().first + i));
            }
        }
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(stats_.cache()->totalCount(), row.rowsLeft);
        EXPECT_EQ(service().uploadedRecords() - uploadedBefore, 120 - row.rowsLeft);
        server_->stop();
    }
}

// The upload's endpoint sends every request on to another port. The kept
// connection then goes there: the next batch connects to the endpoint
// again, so that its signature never reaches the other peer directly.
TEST_F(NetServiceSimTest, ABatchAfterARedirectElsewhereGoesToTheEndpointAgain) {
    halvo::test::TempDir otherDir;
    // Takes what the redirect brings, which carries no signature.
    auto other = halvo::test::statistics::startStatisticsServer(
        otherDir, kKeyId, kSecret,
        nlohmann::json::array({{{"match", {{"service", "statistics"}, {"auth_ok", false}}},
                                {"reply", {{"error_code", 0}}}}}));
    ASSERT_TRUE(other);
    const std::string elsewhere =
        "https://127.0.0.1:" + std::to_string(other->port("https")) + DataStatisticsNetService::kPath;
    ASSERT_TRUE(startServer(nlohmann::json::array(
        {{{"match", {{"service", "statistics"}}}, {"status", 302}, {"headers", {{"Location", elsewhere}}}}})));
    initialize(kHost, server_->port("https"));
    track(60);  // two batches
    ASSERT_TRUE(uploadTurn());
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
    const auto asked = requests();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& entry : asked) EXPECT_EQ(entry["sig_ok"], true) << entry.dump();
    const auto redirected = halvo::test::statistics::requestLog(*other);
    ASSERT_EQ(redirected.size(), 2u);
    for (const auto& entry : redirected) {
        EXPECT_EQ(entry["path"], DataStatisticsNetService::kPath);
        EXPECT_FALSE(entry["headers"].contains("X-Authorization")) << entry["headers"].dump();
        EXPECT_EQ(entry["body"], "") << "a redirected request carries no body";
    }
}

// The service accepts a batch and its connection ends right behind the
// reply, both events waiting together for the worker: the batch stays
// accepted and goes no second time.
TEST_F(NetServiceSimTest, AnAcceptedBatchIsNotSentAgainWhenItsConnectionEndsBehindTheReply) {
    const std::string go = dir_.file("go");
    ASSERT_TRUE(startServer(nlohmann::json::array(
        {{{"match", {{"service", "statistics"}}}, {"times", 1}, {"hold_until", go}, {"fault", "close_after"}}})));
    initialize(kHost, server_->port("https"));
    halvo::test::LogCapture log;
    track(10);
    // Idle, then asleep after the connect and after the send.
    ASSERT_TRUE(clock_->waitForWaits(1));
    const int64_t idle = clock_->waits();
    service().triggerUpload();
    ASSERT_EQ(server_->waitForLogLines(1).size(), 1u) << server_->output();
    ASSERT_TRUE(clock_->waitForWaits(idle + 2));
    // The worker parks until start, so the reply and the end of the
    // connection queue up for it.
    service().pause();
    clock_->advance(DataStatisticsNetService::kLongestSleepMs);
    ASSERT_TRUE(clock_->waitForWaits(idle + 3));
    std::ofstream(go).close();
    std::string lines;
    ASSERT_TRUE(eventually([&] {
        lines += log.take();
        return lines.find("recv error") != std::string::npos;
    })) << lines;
    ASSERT_EQ(service().start(), 0);
    ASSERT_TRUE(eventually(
        [&] { return service().state() == DataStatisticsNetService::kIdle && service().turns() == 0; }, 60000));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << "the accepted batch was sent again";
    EXPECT_EQ(sent[0]["records"], 10);
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
    EXPECT_EQ(service().uploadedRecords(), 10);
    EXPECT_EQ(service().lastError(), 0);
}

// A paused upload stays paused however many days its waits are cut short
// by, with a trigger pending; start sends what waited.
TEST_F(NetServiceSimTest, APausedUploadWaitsForStartThroughTheDays) {
    ASSERT_TRUE(startServer());
    initialize(kHost, server_->port("https"));
    ASSERT_TRUE(clock_->waitForWaits(1));  // idle
    service().pause();
    // The idle wait ends; the next one is the pause's.
    clock_->advance(DataStatisticsNetService::kLongestSleepMs);
    ASSERT_TRUE(clock_->waitForWaits(2));
    track(60);
    service().triggerUpload();
    ASSERT_EQ(service().turns(), 2);
    // Enough days for a fetch, a connect and a send, were one step taken
    // each time a wait ends.
    for (int day = 1; day <= 6; ++day) {
        SCOPED_TRACE(day);
        const int64_t waits = clock_->waits();
        clock_->advance(DataStatisticsNetService::kLongestSleepMs + 1);
        ASSERT_TRUE(clock_->waitForWaits(waits + 1));
    }
    EXPECT_EQ(service().state(), DataStatisticsNetService::kIdle);
    EXPECT_EQ(service().turns(), 2);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(stats_.cache()->totalCount(), 60);

    ASSERT_EQ(service().start(), 0);
    ASSERT_TRUE(eventually(
        [&] { return service().state() == DataStatisticsNetService::kIdle && service().turns() == 0; }, 60000));
    ASSERT_EQ(server_->waitForLogLines(2).size(), 2u) << server_->output();
    const auto sent = requests();
    EXPECT_EQ(sent[0]["records"], 50);
    EXPECT_EQ(sent[1]["records"], 10);
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
}

TEST_F(NetServiceSimTest, ReplyTextIsLoggedAsText) {
    ASSERT_TRUE(startServer(nlohmann::json::array(
        {{{"match", {{"service", "statistics"}}}, {"reply", {{"error_code", 0}, {"msg", "%s%n%x%p"}}}}})));
    initialize(kHost, server_->port("https"));
    halvo::test::LogCapture log;
    track(3);
    ASSERT_TRUE(uploadTurn());
    EXPECT_EQ(stats_.cache()->totalCount(), 0);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("Upload response is: {\"error_code\":0,\"msg\":\"%s%n%x%p\"}"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kSecret), std::string::npos);
}

TEST_F(NetServiceSimTest, NothingIsSentWithoutNetworkEndpointOrKey) {
    ASSERT_TRUE(startServer());
    struct Row {
        const char* name;
        std::string host;
        bool network;
        std::string keyId;
    };
    const Row rows[] = {
        {"no network", kHost, false, kKeyId},
        {"no endpoint", "", true, kKeyId},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        initialize(row.host, server_->port("https"), row.network, row.keyId);
        track(60);
        ASSERT_TRUE(uploadTurn());
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(stats_.cache()->totalCount(), 60);
        stats_.cache()->clearAll();
        stats_.cache()->setMemoryLimit(100);
    }
    // With no key pair configured the upload stays off too.
    DataStatisticsInterface fresh(clock_);
    CacheFolder folder(3);
    fresh.setEndpoint(kHost, server_->port("https"));
    fresh.initialize(DataBasicInfo{}, "t", folder.path(), "", true, true, "", "");
    fresh.trackEvent("E", "", nullptr);
    fresh.netService()->triggerUpload();
    ASSERT_TRUE(eventually([&] { return fresh.netService()->turns() == 0; }));
    EXPECT_TRUE(requests().empty());
}

TEST_F(NetServiceSimTest, ALoopbackOnlyNamespaceHasNoNetwork) {
    halvo::test::NetworkNamespace ns("stats");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ns.ip({"link", "set", "lo", "up"});
    bool exitOk = false;
    const std::string seen = ns.runInside([] { return std::string(platform::hasDefaultRoute() ? "route" : "none"); },
                                          &exitOk);
    ASSERT_TRUE(exitOk);
    EXPECT_EQ(seen, "none");
}

TEST_F(NetServiceSimTest, NothingListeningKeepsTheRows) {
    const int port = halvo::test::freePort();
    ASSERT_GT(port, 0);
    initialize(kHost, port);
    track(4);
    ASSERT_TRUE(uploadTurn());
    EXPECT_EQ(stats_.cache()->totalCount(), 4);
    EXPECT_LT(service().lastError(), 0);
}

}  // namespace
}  // namespace knet::statistics
