// One alarm injected into the simulated business cloud reaches the message
// manager on both roads: as a push through the push server, stored at once,
// and as a row of the alarm log, which the next pass finds stored already.
// Both roads carry the same logId and time, and the user's store holds one row.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/message_database.h"
#include "business/halvo/message_manager.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
namespace push = halvo::test::push;
using json = nlohmann::json;

// Runs a MessageManager against two simulators, a push server and an HTTPS cloud. startPeers
// builds both, then the gateway context and the manager; initUser registers the database key,
// starts the manager on the new folder and sets its scope, and has to come before the first
// syncMessages. inject posts the alarm to the cloud with the push server's control port, so one
// request feeds both roads. The checks read the manager's answers, the cloud's own request log and
// message.db through the sqlcipher program. The banner count is shared with the manager's listener
// under mutex_.
constexpr const char* kCookie = "SIMSESSION=alarm-injection-cookie";
// The log time of row 1, which the cloud's alarm log holds from the start. It lies 800123 ms
// before kAlarmTime, so the injected alarm is the newest row once stored.
constexpr int64_t kEarlier = 1734652000000;
constexpr int64_t kAlarmTime = 1734652800123;
constexpr int64_t kAlarmLogId = 42;

// The id and time go in as JSON numbers, though the log's reply gives both back as text. The
// content is "log text", unlike the push title "Gate alarm", so the stored content tells which
// road wrote the row.
json logRow(int64_t logId, int64_t logTime) {
    return {{"logId", logId},      {"logTime", logTime},    {"msgTime", logTime - 5}, {"msgType", 2},
            {"msgSubType", 7},     {"readMark", 0},         {"videoMark", 0},         {"screenWarningMark", 0},
            {"projectId", "p1"},   {"enterpriseId", "e1"},  {"devId", "d1"},          {"devName", "Gate"},
            {"devType", "NVR"},    {"content", "log text"}, {"alarmName", "motion"},  {"alarmObj", "Gate"},
            {"alarmContent", "log text"}};
}

kbusiness::message::PushClientInfo clientInfo() {
    return {"HalvoSystem_Windows", "0D15EA5E-2222-4333-8444-555566667777", "Linux 6.1", "1.0.0.7", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

class AlarmInjection : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl") || !halvo::test::haveProgram("curl"))
            GTEST_SKIP() << "no openssl or curl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
        startPeers();
    }
    // A new push server, cloud, gateway and manager, and a new user folder.
    void startPeers() {
        // The manager was built on the context's gateway, so it goes first, then the context, and
        // both before the servers they talk to are replaced. In the second case of the test these
        // are still the objects of the first.
        manager_.reset();
        context_.reset();
        pushPeer_ = std::make_unique<push::PushPeer>();
        sim_ = std::make_unique<halvo::test::Simulator>(halvo::test::Simulator::Kind::Server);
        dir_ = std::make_unique<halvo::test::TempDir>();
        ASSERT_TRUE(pushPeer_->start({"--token", "pushtok-alarm"})) << pushPeer_->error();
        const halvo::test::TestCertificate& cert = halvo::test::localhostCertificate();
        const auto signing = halvo::test::cloud::testSigningSettings();
        const std::string scenario = dir_->file("scenario.json");
        std::ofstream(scenario) << json{{"business", {{"alarm_log", {{"logs", {logRow(1, kEarlier)}}}}}}}.dump();
        ASSERT_TRUE(sim_->start({"--scenario", scenario, "--cert", cert.chainPath, "--key", cert.keyPath,
                                "--signing-secret", signing.signingSecret, "--access-key-id", signing.accessKeyId,
                                "--cookie", kCookie}));
        auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
        endpoints.businessAppCloudUrl = "https://localhost";
        endpoints.businessCloudUrl = "https://localhost";
        endpoints.port = sim_->port("https");
        context_ = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(endpoints);
        context_->setCloudToken(kCookie);
        ASSERT_TRUE(halvo::test::gateway::GatewayBarrier(*context_->gateway()).settle());

        const auto gateway = context_->gateway();
        // Read once and captured by value, so the factory below does not reach into pushPeer_ when
        // it runs.
        const int pushPort = pushPeer_->port();
        manager_ = std::make_unique<msg::MessageManager>(msg::MessageManager::Peers{
            gateway, [pushPort, gateway] {
                return msg::SMBMessagePushService::create(push::settingsFor(pushPort), gateway);
            }});
        manager_->setClientInfo(clientInfo(), 63);
    }
    // Members are destroyed in reverse order of declaration, which would take mutex_ away before
    // manager_ while the banner listener still uses it. Dropping the manager here avoids that.
    void TearDown() override {
        manager_.reset();
        context_.reset();
    }

    void initUser(bool appMode) {
        // init is given no key, so the key is registered under the file's path first. A new folder
        // means a new path, and the key has to be registered again.
        kutil::sql::SQLiteEncrypted::setKey(dir_->file(msg::MessageDatabase::kFileName), key_);
        manager_->init(dir_->path(), appMode);
        manager_->addNewMessageListener("showBanner", [this](const std::vector<msg::AlertMessage>&) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counts calls of the listener, not messages: one call with three messages adds 1.
            ++banners_;
        });
        if (appMode)
            manager_->setDeviceMap({{"p1", {"d1"}}});
        else
            manager_->setProjectList({"p1"});
    }
    // Posts one alarm to the simulator; its answer.
    json inject(const json& row, const json& pushPart) {
        const halvo::test::CommandResult posted = halvo::test::runCommand(
            {"curl", "-sk", "-X", "POST", "https://127.0.0.1:" + std::to_string(sim_->port("https")) + "/__sim/alarm",
             "-H", "Content-Type: application/json", "-d", json{{"row", row}, {"push", pushPart}}.dump()});
        EXPECT_EQ(posted.exitCode, 0) << posted.err;
        // An answer that is not JSON comes back as a discarded value instead of an exception, so
        // callers test is_object first.
        return json::parse(posted.out, nullptr, false);
    }
    // The bodies and replies of the simulator's alarm-log queries on `path`.
    std::vector<json> logged(const std::string& path) const {
        std::vector<json> out;
        for (const std::string& line : sim_->logLines()) {
            json e = json::parse(line, nullptr, false);
            if (e.is_object() && e.value("path", "") == path) out.push_back(std::move(e));
        }
        return out;
    }
    int banners() {
        std::lock_guard<std::mutex> lock(mutex_);
        return banners_;
    }
    std::string sqlcipher(const std::string& sql) {
        return halvo::test::sqlcipher(dir_->file(msg::MessageDatabase::kFileName), sql, key_).out;
    }

    halvo::test::cloud::SigningSettingsScope keys_;
    std::unique_ptr<halvo::test::TempDir> dir_;
    std::unique_ptr<push::PushPeer> pushPeer_;
    std::unique_ptr<halvo::test::Simulator> sim_;
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context_;
    std::unique_ptr<msg::MessageManager> manager_;
    const std::string key_ = halvo::test::makeDatabaseKey(1104);
    std::mutex mutex_;
    int banners_ = 0;
};

// In each case a first pass stores row 1, the push stores row 42, and a second pass asks the log,
// which by then lists row 42 too.
TEST_F(AlarmInjection, ThePushAndTheLogRowOfOneAlarmAreOneStoredRow) {
    struct Case {
        const char* name;
        bool appMode;
        const char* queryPath;
        int64_t askedFrom;  // logTimeGe of the pass after the push
        int bannersAfterPush;
    };
    const Case cases[] = {
        // The pushed row is the newest: the project pass asks from it and
        // finds it stored, so nothing new is shown.
        {"project pass", false, msg::kQueryAlarmLogPath, kAlarmTime, 0},
        // The device pass asks from the newest row before the push.
        {"device pass", true, msg::kQueryAppAlarmLogPath, kEarlier, 0},
    };
    // Serves as the push id, 1 and then 2, and as the sign that a case has run: SetUp has already
    // started the peers of the first.
    int frameId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (frameId > 0) startPeers();
        initUser(c.appMode);
        ASSERT_EQ(manager_->syncMessages(), 1);
        ASSERT_EQ(sqlcipher("SELECT count(*) FROM AlertMessage;"), "1\n");
        // Taken before the push starts, so the difference checked at the end covers the push as
        // well as the pass: 0 means neither called the listener.
        const int bannersBefore = banners();
        manager_->startPush();
        const auto service = manager_->pushService();
        ASSERT_TRUE(service);
        ASSERT_TRUE(halvo::test::eventually([&] { return service->isReady(); })) << pushPeer_->log();

        const json answer = inject(logRow(kAlarmLogId, kAlarmTime),
                                   {{"control", pushPeer_->controlPort()}, {"id", ++frameId}, {"title", "Gate alarm"}});
        ASSERT_TRUE(answer.is_object() && answer.value("ok", false)) << answer.dump();
        msg::AlertMessage pushed;
        // Row 1 has the same project and device, so a true answer alone proves nothing; the wait
        // ends when the newest row is number 42.
        ASSERT_TRUE(halvo::test::eventually(
            [&] { return manager_->getLatestMessage("p1", "d1", pushed) && pushed.logId == kAlarmLogId; }))
            << pushPeer_->log();
        EXPECT_EQ(pushed.logTime, kAlarmTime);
        EXPECT_EQ(pushed.messageContent, "Gate alarm") << "the push's banner title";
        EXPECT_EQ(pushed.deviceType, 1) << "NVR";
        EXPECT_EQ(pushed.deviceTime, -1);

        const size_t queriesBefore = logged(c.queryPath).size();
        ASSERT_EQ(manager_->syncMessages(), 1);
        const auto queries = logged(c.queryPath);
        ASSERT_EQ(queries.size(), queriesBefore + 1);
        const json body = json::parse(queries.back().value("body", "null"), nullptr, false);
        EXPECT_EQ(body["filterAnd"]["logTimeGe"], c.askedFrom);
        // The log's reply carries the alarm with the push's logId and time.
        const json reply = json::parse(queries.back().value("reply", "null"), nullptr, false);
        const json list = reply["result"][c.appMode ? "appLogResultVOList" : "list"];
        bool found = false;
        for (const json& row : list) {
            // The reply writes ids and times as text, so the number 42 is compared as "42".
            if (row.value("logId", "") == std::to_string(kAlarmLogId)) {
                found = true;
                EXPECT_EQ(row.value("logTime", ""), std::to_string(kAlarmTime));
            }
        }
        // Without this the row count below would also be 1 if the log had never offered row 42.
        EXPECT_TRUE(found) << reply.dump();
        const json frame = answer["frame"]["params"]["data"];
        EXPECT_EQ(frame["inner"]["logId"], kAlarmLogId);
        EXPECT_EQ(frame["time"], std::to_string(kAlarmTime));

        EXPECT_EQ(banners() - bannersBefore, c.bannersAfterPush);
        // A second row would show in the text as 2|Gate alarm|log text, a replaced one as 1|log
        // text.
        EXPECT_EQ(sqlcipher("SELECT count(*), group_concat(MessageContent, '|') FROM AlertMessage WHERE LogID = 42;"),
                  "1|Gate alarm\n")
            << "the logged row did not replace the pushed one";
        // The project pass asked from kAlarmTime and the baseline stays at kEarlier; the device
        // pass asked from kEarlier, and afterwards the answer is -2.
        EXPECT_EQ(manager_->syncHelper()->pushBaseline("p1", "d1"), c.appMode ? -2 : kEarlier)
            << "a device pass drops the baseline it asked from";
        manager_->shutdown();
    }
}

// The simulator refuses a row it could not announce consistently.
TEST_F(AlarmInjection, ARowWithoutNumericIdAndTimeIsRefused) {
    json row = logRow(kAlarmLogId, kAlarmTime);
    row["logId"] = "42";
    const json answer = inject(row, json::object());
    ASSERT_TRUE(answer.is_object());
    // The default is true here, so an answer without ok fails the check; the test above defaults
    // to false for the same reason.
    EXPECT_FALSE(answer.value("ok", true));
    EXPECT_TRUE(pushPeer_->entries("frame").empty());
}

}  // namespace
