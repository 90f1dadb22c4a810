// Message synchronisation and the manager under concurrent use: a pass
// beside pushes, list changes and a stop; logins and logouts beside
// searches, pushes and passes. Meant for the ThreadSanitizer pass.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/message_database.h"
#include "business/halvo/message_manager.h"
#include "business/halvo/message_sync_helper.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

// Even i goes to p2 and odd i to p1, so 450 logs give each project 225. The device follows i % 3,
// which spreads each project over d0, d1 and d2.
json logs(int count) {
    json out = json::array();
    for (int i = 0; i < count; ++i) {
        out.push_back({{"logId", 1 + i}, {"logTime", 1000 + i}, {"projectId", i % 2 ? "p1" : "p2"},
                       {"devId", "d" + std::to_string(i % 3)}, {"readMark", 0}, {"msgType", 2}});
    }
    return out;
}

// LogIDs from 100000 up never meet those of logs(), which start at 1, so no push is taken for a
// cloud log. The rows belong to p1 only and leave the counts of p2 alone.
msg::AlertMessage pushed(int64_t logId) {
    msg::AlertMessage m;
    m.logId = 100000 + logId;
    m.logTime = 5000 + logId;
    m.projectId = "p1";
    m.deviceId = "d" + std::to_string(logId % 3);
    return m;
}

TEST(MessageSyncConcurrency, APassBesidePushesListChangesAndAStop) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"alarm_log", {{"logs", logs(450)}}}})) << sim.error();
    halvo::test::TempDir dir;
    kutil::sql::SQLiteEncrypted::setKey(dir.file(msg::MessageDatabase::kFileName), halvo::test::makeDatabaseKey(7));
    auto db = std::make_shared<msg::MessageDatabase>();
    ASSERT_EQ(db->open(dir.path()), 0);
    auto helper = msg::MessageSyncHelper::create(db, sim.gateway());
    std::atomic<int> updates{0};
    helper->addUpdateListener("u", [&](msg::MsgType, const std::string&, const std::string&) { ++updates; });
    helper->setProjectList({"p1", "p2"});
    helper->setDeviceMap({{"p1", {"d0", "d1", "d2"}}});

    auto projects = std::async(std::launch::async, [&] { return helper->syncProjects(); });
    auto devices = std::async(std::launch::async, [&] { return helper->syncDevices(); });
    auto pushes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) helper->savePushedMessage(pushed(i));
    });
    auto lists = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            // p2 is in both variants, so its logs are wanted throughout. The last round, i = 99,
            // leaves p1 and p2 in the list for the passes that follow.
            helper->setProjectList(i % 2 ? std::vector<std::string>{"p1", "p2"} : std::vector<std::string>{"p2"});
            helper->setDeviceMap({{"p1", {"d0", "d1"}}});
            helper->projectStates();
        }
    });
    pushes.wait();
    lists.wait();
    // Either pass may have met the other and returned 0, so only the sum can be checked here. Once
    // both futures are collected no pass is running, and the next two calls must each return 1.
    const int projectPass = projects.get();
    const int devicePass = devices.get();
    EXPECT_GE(projectPass + devicePass, 1) << "a pass that found another running returned 0";
    EXPECT_EQ(helper->syncProjects(), 1);
    EXPECT_EQ(helper->syncDevices(), 1);
    helper->stop();
    // A stopped helper still returns 1, since no other pass is in its way; the states below must
    // not be left at Syncing.
    EXPECT_EQ(helper->syncProjects(), 1);
    for (const auto& [id, state] : helper->projectStates()) EXPECT_NE(state, msg::SyncState::Syncing) << id;
    for (const auto& [key, state] : helper->deviceStates()) EXPECT_NE(state, msg::SyncState::Syncing);
    EXPECT_GE(updates.load(), 100);
    // The count of p1 is left out: its pushed rows are newer than its logs, and a pass asks from
    // the newest stored row, so what it fetches depends on timing.
    EXPECT_EQ(db->getUnreadCount("p2", ""), 225) << "every unread log of p2 is stored";
}

TEST(MessageSyncConcurrency, LoginsAndLogoutsBesideSearchesPushesAndPasses) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"alarm_log", {{"logs", logs(120)}}}})) << sim.error();
    const int closedPort = halvo::test::freePort();
    auto gateway = sim.gateway();
    // The factory holds the port and the gateway by value and may run for any login. Nothing was
    // listening on the port when it was picked, so push connections are expected to fail while
    // pushes are fed in by hand below.
    msg::MessageManager manager(msg::MessageManager::Peers{gateway, [closedPort, gateway] {
        return msg::SMBMessagePushService::create(halvo::test::push::settingsFor(closedPort), gateway);
    }});
    halvo::test::TempDir a;
    halvo::test::TempDir b;
    // Both files get their key before the first login, because init() alternates between the
    // directories: b for even i, a for odd i, three logins each.
    for (auto* dir : {&a, &b}) {
        kutil::sql::SQLiteEncrypted::setKey(dir->file(msg::MessageDatabase::kFileName),
                                            halvo::test::makeDatabaseKey(8));
    }
    // Set after the last shutdown(), so the other three loops overlap every login and logout and
    // also run in the gaps where the manager has no store.
    std::atomic<bool> done{false};
    auto logins = std::async(std::launch::async, [&] {
        for (int i = 0; i < 6; ++i) {
            manager.init((i % 2 ? a : b).path(), false);
            manager.setProjectList({"p1", "p2"});
            manager.shutdown();
        }
        done = true;
    });
    auto readers = std::async(std::launch::async, [&] {
        int i = 0;
        while (!done) {
            manager.getUnreadCount("p1", "");
            manager.getTotalUnreadCount("");
            msg::AlertMessage row;
            manager.getLatestMessage("p1", "", row);
            manager.syncHelper();
            ++i;
        }
        return i;
    });
    auto passes = std::async(std::launch::async, [&] {
        while (!done) manager.syncMessages();
    });
    auto pushes = std::async(std::launch::async, [&] {
        msg::SMBLongConnectionPushMsgRequest m;
        m.data.msgType = "halvoDeviceMsg";
        m.data.time = "1234";
        m.data.inner.projectId = "p1";
        m.data.inner.devId = "d1";
        int64_t id = 1;
        while (!done) {
            // A new LogID for each push keeps it from being a repeat of a stored row.
            m.data.inner.logId = id++;
            manager.onPushMessage(false, m);
        }
    });
    logins.wait();
    readers.wait();
    passes.wait();
    pushes.wait();
    EXPECT_FALSE(manager.isInitialised());
    // Pushes stored rows for p1 during the logins, yet a manager that is shut down answers 0
    // instead of reading a store.
    EXPECT_EQ(manager.getUnreadCount("p1", ""), 0);
}

}  // namespace
