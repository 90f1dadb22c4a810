// The message manager between the message pages and the user's store:
// what it answers before init and after shutdown, pushed device messages
// turned into rows (through the push service's own intake), the mode that
// picks the pass and the read-mark form, and a new login's own file.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/message_database.h"
#include "business/halvo/message_manager.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr int64_t kT = 1734652800123;

// A pushed frame as the push server sends it.
std::string deviceFrame(int32_t id, const json& data) {
    return json{{"id", id}, {"params", {{"data", data}}}}.dump();
}

json devicePush(int64_t logId, const std::string& time, const std::string& devType = "NVR",
                const std::string& title = "A") {
    return {{"msgId", "m1"},
            {"msgType", "halvoDeviceMsg"},
            {"time", time},
            {"banner", {{"title", title}, {"content", "not stored"}}},
            {"inner",
             {{"logId", logId}, {"msgType", 2}, {"msgSubType", 7}, {"devId", "d1"}, {"devType", devType},
              {"devName", "Gate"}, {"projectId", "p1"}, {"enterpriseId", "e1"}}}};
}

class MessageManagerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        const int closedPort = halvo::test::freePort();
        auto gateway = sim_.gateway();
        manager_ = std::make_unique<msg::MessageManager>(msg::MessageManager::Peers{
            gateway, [closedPort, gateway] {
                return msg::SMBMessagePushService::create(halvo::test::push::settingsFor(closedPort), gateway);
            }});
    }
    void TearDown() override { manager_.reset(); }
    void init(halvo::test::TempDir& dir, bool appMode) {
        kutil::sql::SQLiteEncrypted::setKey(dir.file(msg::MessageDatabase::kFileName),
                                            halvo::test::makeDatabaseKey(104));
        manager_->init(dir.path(), appMode);
        updates_ = 0;
        // Taken as the pages take it: an int result, 0 for stored rows.
        manager_->addUpdateListener("updateMessage", [this](int result, const std::string& p, const std::string& d) {
            EXPECT_EQ(result, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            ++updates_;
            lastUpdate_ = p + "/" + d;
        });
    }
    // A frame through the push service's intake, as the connection hands it over.
    void push(const std::string& frame) {
        auto service = manager_->pushService();
        ASSERT_TRUE(service);
        service->onMessage(frame);
    }
    int updates() {
        std::lock_guard<std::mutex> lock(mutex_);
        return updates_;
    }

    PlatformSim sim_;
    halvo::test::TempDir dir_;
    std::unique_ptr<msg::MessageManager> manager_;
    std::mutex mutex_;
    int updates_ = 0;
    std::string lastUpdate_;
};

TEST_F(MessageManagerTest, BeforeInitAndAfterShutdownNothingIsForwarded) {
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<msg::AlertMessage> rows;
        int64_t count = -7;
        EXPECT_EQ(manager_->queryMessages("p1", {}, msg::MessageFilter(), rows, count), -1);
        EXPECT_EQ(count, -7);
        msg::AlertMessage row;
        EXPECT_FALSE(manager_->getLatestMessage("p1", "", row));
        EXPECT_EQ(manager_->getUnreadCount("p1", ""), 0);
        EXPECT_EQ(manager_->getTotalUnreadCount(""), 0);
        EXPECT_FALSE(manager_->isInitialised());
        // The stopped helper kept after shutdown takes no marks either: a
        // mark sent after logout would change the cloud, and its answer
        // would find no database to call `done` from.
        bool called = false;
        EXPECT_FALSE(manager_->markProjectRead("p1", [&](int) { called = true; }));
        EXPECT_FALSE(manager_->markMessagesRead("p1", "d1", {1}, [&](int) { called = true; }));
        EXPECT_FALSE(manager_->markDevicesRead("p1", {"d1"}, [&](int) { called = true; }));
        EXPECT_EQ(manager_->syncMessages(), -1);
        EXPECT_FALSE(called);
    };
    check("before init");

    init(dir_, true);
    EXPECT_TRUE(manager_->isInitialised());
    EXPECT_EQ(manager_->getUnreadCount("p1", ""), 0);
    manager_->shutdown();
    check("after shutdown");
    EXPECT_TRUE(manager_->syncHelper()->isStopped()) << "the stopped helper stays until the next init";
    EXPECT_FALSE(manager_->pushService());
    EXPECT_TRUE(sim_.loggedEntriesOf("").empty()) << "nothing reached the cloud";
}

TEST_F(MessageManagerTest, APushedDeviceMessageBecomesARow) {
    init(dir_, true);
    manager_->startPush();
    manager_->pushService()->setReady();

    push(deviceFrame(1, devicePush(42, std::to_string(kT))));
    msg::AlertMessage row;
    ASSERT_TRUE(manager_->getLatestMessage("p1", "d1", row));
    EXPECT_EQ(row.logId, 42);
    EXPECT_EQ(row.logTime, kT);
    EXPECT_EQ(row.deviceType, 1);
    EXPECT_EQ(row.messageContent, "A");
    EXPECT_EQ(row.messageType, 2);
    EXPECT_EQ(row.messageSubType, 7);
    EXPECT_EQ(row.deviceName, "Gate");
    EXPECT_EQ(row.enterpriseId, "e1");
    EXPECT_FALSE(row.readMark);
    EXPECT_EQ(row.deviceTime, -1);
    EXPECT_EQ(updates(), 1);
    EXPECT_EQ(lastUpdate_, "p1/d1");

    push(deviceFrame(2, devicePush(42, std::to_string(kT + 5), "IPC", "B")));
    msg::AlertMessage again;
    ASSERT_TRUE(manager_->getLatestMessage("p1", "d1", again));
    EXPECT_EQ(again, row) << "a stored LogID keeps its row";
    EXPECT_EQ(updates(), 2) << "the listeners hear of the repeat";
}

TEST_F(MessageManagerTest, AFrameOfThePreviousLoginStaysOutOfTheNextUsersStore) {
    init(dir_, true);
    manager_->startPush();
    // The connection's thread is still handling a frame of this login when
    // the next one's init runs, and so holds the push service.
    const auto previous = manager_->pushService();
    ASSERT_TRUE(previous);
    previous->setReady();

    halvo::test::TempDir second;
    init(second, true);
    previous->onMessage(deviceFrame(1, devicePush(42, std::to_string(kT))));
    EXPECT_EQ(manager_->getUnreadCount("p1", "d1"), 0) << "the previous user's message in the new user's store";
    EXPECT_EQ(updates(), 0);
}

// Each pushed message and what is stored of it.
TEST_F(MessageManagerTest, PushedFieldsAreReadOrTheMessageIsDropped) {
    struct Case {
        const char* name;
        json data;
        bool stored;
        int64_t logTime;
        int32_t deviceType;
    };
    const Case cases[] = {
        {"NVR", devicePush(1, "1000"), true, 1000, 1},
        {"lower-case nvr", devicePush(2, "1000", "nvr"), true, 1000, -1},
        {"DECODER", devicePush(3, "1000", "DECODER"), true, 1000, 2},
        {"leading blanks and a sign, trailing text", devicePush(4, "  -77ms", "IPC"), true, -77, 0},
        {"int64 max", devicePush(5, "9223372036854775807"), true, INT64_MAX, 1},
        {"logId 0", devicePush(0, "1000"), false, 0, 0},
        {"no digits", devicePush(6, "soon"), false, 0, 0},
        {"past int64", devicePush(7, "9223372036854775808"), false, 0, 0},
        {"another type", [] { json d = devicePush(8, "1000"); d["msgType"] = "nmsAlarmMsg"; return d; }(), false,
         0, 0},
    };
    init(dir_, true);
    manager_->startPush();
    manager_->pushService()->setReady();
    int32_t frameId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = updates();
        push(deviceFrame(++frameId, c.data));
        msg::AlertMessage row;
        const int64_t logId = c.data["inner"]["logId"].get<int64_t>();
        std::vector<msg::AlertMessage> rows;
        int64_t count = 0;
        ASSERT_EQ(manager_->queryMessages("p1", {}, msg::MessageFilter(), rows, count), 0);
        bool found = false;
        for (const auto& r : rows) {
            if (r.logId == logId && logId != 0) {
                found = true;
                row = r;
            }
        }
        EXPECT_EQ(found, c.stored);
        EXPECT_EQ(updates(), before + (c.stored ? 1 : 0));
        if (found) {
            EXPECT_EQ(row.logTime, c.logTime);
            EXPECT_EQ(row.deviceType, c.deviceType);
        }
    }
}

TEST_F(MessageManagerTest, AnUnreadableTimeIsDroppedWithOneWarning) {
    init(dir_, true);
    halvo::test::LogCapture capture;
    msg::AlertMessage row;
    const auto frame = msg::readPushFrame(deviceFrame(3, devicePush(9, "x")));
    EXPECT_FALSE(msg::MessageManager::rowFromPush(frame.record, row));
    const std::string log = capture.take();
    size_t lines = 0;
    for (size_t at = log.find("time unreadable"); at != std::string::npos; at = log.find("time unreadable", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;

    // Log 0 and a message of another type are dropped without a line.
    json otherType = devicePush(10, "1000");
    otherType["msgType"] = "nmsAlarmMsg";
    for (const json& data : {devicePush(0, "x"), devicePush(0, "1000"), otherType}) {
        SCOPED_TRACE(data.dump());
        EXPECT_FALSE(msg::MessageManager::rowFromPush(msg::readPushFrame(deviceFrame(4, data)).record, row));
        EXPECT_EQ(capture.take(), "");
    }
}

TEST_F(MessageManagerTest, TheModePicksThePassAndTheReadMarkForm) {
    json logs = json::array({{{"logId", 1}, {"logTime", kT}, {"projectId", "p1"}, {"devId", "d1"}, {"readMark", 0},
                              {"msgType", 2}}});
    sim_.stop();
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"alarm_log", {{"logs", logs}}}})) << sim.error();
    auto gateway = sim.gateway();
    const int closedPort = halvo::test::freePort();
    manager_ = std::make_unique<msg::MessageManager>(msg::MessageManager::Peers{gateway, [closedPort, gateway] {
        return msg::SMBMessagePushService::create(halvo::test::push::settingsFor(closedPort), gateway);
    }});
    auto markAndWait = [&](auto mark) {
        auto result = std::make_shared<std::promise<int>>();
        EXPECT_TRUE(mark([result](int code) { result->set_value(code); }));
        auto f = result->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return f.get();
    };

    init(dir_, false);
    manager_->setProjectList({"p1"});
    EXPECT_EQ(manager_->syncMessages(), 1);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 1u);
    EXPECT_EQ(manager_->getUnreadCount("p1", ""), 1);
    EXPECT_EQ(markAndWait([&](auto d) { return manager_->markMessagesRead("p1", "d1", {1}, d); }), 0);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kSetLogReadPath).size(), 1u);
    EXPECT_EQ(markAndWait([&](auto d) { return manager_->markProjectRead("p1", d); }), 0);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kSetLogReadForProjectPath).size(), 1u);
    EXPECT_EQ(manager_->getUnreadCount("p1", ""), 0);

    // A new login in app mode: its own file, its own helper with empty lists.
    halvo::test::TempDir second;
    init(second, true);
    EXPECT_EQ(manager_->getUnreadCount("p1", ""), 0) << "the new user's file holds nothing";
    EXPECT_TRUE(manager_->syncHelper()->projectStates().empty());
    manager_->setDeviceMap({{"p1", {"d1"}}});
    EXPECT_EQ(manager_->syncMessages(), 1);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kQueryAppAlarmLogPath).size(), 1u);
    EXPECT_EQ(markAndWait([&](auto d) { return manager_->markMessagesRead("p1", "d1", {1}, d); }), 0);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kSetAppLogReadPath).size(), 1u);
    EXPECT_EQ(markAndWait([&](auto d) { return manager_->markProjectRead("p1", d); }), 0);
    EXPECT_EQ(sim.loggedEntriesOf(msg::kSetAppLogReadForProjectPath).size(), 1u);
    manager_.reset();
}

}  // namespace
