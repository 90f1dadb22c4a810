// Synchronisation of message.db with the simulated cloud's alarm log: the
// pages a pass asks for (offsets for projects, LogID cursors for devices),
// what is stored and announced, the push baseline, failing and repeated
// pages, a pass that is already running, a stop during a page wait, list
// entries without an id, and read marks that reach the cloud before the
// local rows change, also while a page is on its way.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/message_database.h"
#include "business/halvo/message_sync_helper.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using msg::SyncState;

// In milliseconds: logsOf() adds 1000 per log to place them one second apart.
constexpr int64_t kBaseTime = 1700000000000;

// A log as the cloud lists it. msgTime lies 5 below logTime, so a time bound taken from the wrong
// field would not equal the one a test expects. The device name is filled in, unlike in stored(),
// which lets a test tell a cloud row from a local one.
json logRow(int64_t logId, int64_t logTime, const std::string& dev = "d1", const std::string& project = "p1",
            int readMark = 0) {
    return {{"logId", logId},       {"logTime", logTime},   {"msgTime", logTime - 5}, {"msgType", 2},
            {"msgSubType", 1},      {"readMark", readMark}, {"videoMark", 0},         {"screenWarningMark", 0},
            {"cloudStorageStatus", 0}, {"projectId", project}, {"enterpriseId", "e1"}, {"devId", dev},
            {"devName", "cam " + dev}, {"devType", "IPC"},  {"content", "alarm"},     {"alarmName", "移动侦测报警"},
            {"alarmObj", "cam " + dev}, {"triggerSourceType", "IPC"}, {"alarmContent", "alarm"}};
}

// `count` logs of one device, LogIDs from `firstId`, one second apart.
json logsOf(int count, int64_t firstId, const std::string& dev = "d1", const std::string& project = "p1") {
    json logs = json::array();
    // logsOf(150, 1000) gives LogIDs 1000 to 1149 with times from kBaseTime to kBaseTime + 149000,
    // so LogID order and time order agree.
    for (int i = 0; i < count; ++i) logs.push_back(logRow(firstId + i, kBaseTime + 1000 * i, dev, project));
    return logs;
}

// A local row with only its keys and time set. It counts as unread, and its empty deviceName shows
// later whether a cloud row has replaced it.
msg::AlertMessage stored(int64_t logId, int64_t logTime, const std::string& dev = "d1") {
    msg::AlertMessage m;
    m.logId = logId;
    m.logTime = logTime;
    m.projectId = "p1";
    m.deviceId = dev;
    return m;
}

// What the listeners were told, waited on by count.
struct Heard {
    // Guards both vectors, since listeners run on whichever thread runs the pass. Tests that read
    // them without the lock do so after the pass has returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<std::vector<int64_t>> banners;

    // Each call of a listener adds one entry, so the sizes of the vectors count notices, not rows.
    // A banner entry keeps the LogIDs in the order in which they were announced.
    void listenTo(msg::MessageSyncHelper& helper) {
        helper.addUpdateListener("updateMessage", [this](msg::MsgType type, const std::string& p, const std::string& d) {
            EXPECT_EQ(type, msg::MsgType::StoredChanged);
            std::lock_guard<std::mutex> lock(mutex);
            updates.emplace_back(p, d);
        });
        helper.addNewMessageListener("showBanner", [this](const std::vector<msg::AlertMessage>& rows) {
            std::vector<int64_t> ids;
            for (const auto& r : rows) ids.push_back(r.logId);
            std::lock_guard<std::mutex> lock(mutex);
            banners.push_back(ids);
        });
    }
};

class MessageSync : public testing::Test {
protected:
    // Starts a simulator and opens the store with a fresh helper on top. Tests that loop over
    // cases call it repeatedly: the simulator's log, the helper's lists and its states start anew,
    // but dir_ and heard_ stay, so rows stored by earlier cases are still in the file. Such cases
    // need devices, projects or LogIDs of their own.
    void start(const json& logs, const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, {{"alarm_log", {{"logs", logs}}}})) << sim_->error();
        // The key belongs to the file's path and is set before open(). storeExec() and the
        // sqlcipher calls in the tests must use the same number, 105, to read the file.
        kutil::sql::SQLiteEncrypted::setKey(dir_.file(msg::MessageDatabase::kFileName),
                                            halvo::test::makeDatabaseKey(105));
        // The assignment drops the previous store, if there was one, before the same file is
        // opened again: the helper keeps no store alive by itself.
        db_ = std::make_shared<msg::MessageDatabase>();
        ASSERT_EQ(db_->open(dir_.path()), 0);
        helper_ = std::make_shared<msg::MessageSyncHelper>(db_, sim_->gateway());
        heard_.listenTo(*helper_);
    }
    // The bodies of every request on `path` so far, once `count` have come.
    std::vector<json> bodies(const std::string& path, size_t count) {
        std::vector<json> out;
        for (const json& e : sim_->entriesOf(path, count)) {
            EXPECT_TRUE(e.value("canonical", false));
            // Parsing without exceptions turns a malformed body into a discarded value, which then
            // fails the comparison in the test instead of throwing out of it. An entry with no
            // body becomes JSON null.
            out.push_back(json::parse(e.value("body", "null"), nullptr, false));
        }
        return out;
    }
    // Waits until `count` requests on `path` have been logged by the simulator.
    bool waitLogged(const std::string& path, size_t count) {
        // Used to act while a reply is still held back: a delayed request is already in the log
        // before its answer goes out. The limit makes a request that never comes fail the caller's
        // assertion instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sim_->loggedEntriesOf(path).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // An empty device counts the whole project.
    int64_t unread(const std::string& dev = "") { return db_->getUnreadCount("p1", dev); }
    // Runs `sql` on a second connection to the store's file.
    void storeExec(const std::string& sql) {
        // The connection lives only for this call, so it holds no lock on the file when the helper
        // writes next. A failed assertion leaves just this function, and the calling test goes on.
        kutil::sql::SQLite other;
        const std::string key = kutil::sql::KeyRegistry::keySpec(halvo::test::makeDatabaseKey(105));
        const std::string path = dir_.file(msg::MessageDatabase::kFileName);
        ASSERT_EQ(other.openWithKey(path.c_str(), key.data(), int(key.size())), 0);
        ASSERT_EQ(other.execDb(sql, nullptr, nullptr), 0) << sql;
    }
    // The code a read mark's `done` gets, -999 when none comes in time.
    static int doneCode(const std::function<void(std::function<void(int)>)>& send) {
        // The callback shares ownership of the promise, so an answer that comes after the time
        // limit still finds it alive. Sharing also makes the lambda copyable, which std::function
        // demands and a captured promise would not allow.
        auto result = std::make_shared<std::promise<int>>();
        send([result](int code) { result->set_value(code); });
        auto f = result->get_future();
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return -999;
        return f.get();
    }

    // Declared first and therefore destroyed last, so the directory is still there when the store
    // closes its file.
    halvo::test::TempDir dir_;
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<msg::MessageDatabase> db_;
    std::shared_ptr<msg::MessageSyncHelper> helper_;
    Heard heard_;
};

TEST_F(MessageSync, AProjectIsPagedByOffsetUntilAShortPage) {
    json logs = logsOf(250, 1);
    logs.push_back(logRow(900, kBaseTime, "d1", "p1", 1));  // read already: not asked for
    logs.push_back(logRow(901, kBaseTime, "d1", "p2"));     // another project
    start(logs);
    helper_->setProjectList({"p1"});
    EXPECT_EQ(helper_->syncProjects(), 1);

    const auto sent = bodies(msg::kQueryAlarmLogPath, 3);
    ASSERT_EQ(sent.size(), 3u);
    // The offsets are 0, 100 and 200. The third page holds 50 rows, fewer than the limit of 100,
    // and that ends the project without a fourth request.
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["start"], 100 * i);
        EXPECT_EQ(sent[i]["limit"], 100);
        EXPECT_EQ(sent[i]["filterAnd"], (json{{"projectId", "p1"}, {"readMark", 0}})) << "empty store: no bound";
    }
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 3u);
    EXPECT_EQ(unread(), 250);
    EXPECT_EQ(helper_->projectStates(), (std::map<std::string, SyncState>{{"p1", SyncState::Done}}));
    // One banner for each page that brought new rows, with 100, 100 and 50 LogIDs, rather than one
    // for the whole pass.
    ASSERT_EQ(heard_.banners.size(), 3u);
    EXPECT_EQ(heard_.banners[0].size(), 100u);
    EXPECT_EQ(heard_.banners[2].size(), 50u);
    EXPECT_EQ(heard_.banners[2].back(), 250);
    EXPECT_EQ(heard_.updates.size(), 3u);
    // A project pass names no device in its update, whereas a device pass gives both ids.
    EXPECT_EQ(heard_.updates[0], std::make_pair(std::string("p1"), std::string()));
}

TEST_F(MessageSync, RowsAtTheStoredBoundThatAreStoredGiveNoBanner) {
    const int64_t t = kBaseTime + 5000;
    // The bound includes its own time. The cloud therefore returns 10, 11 and 12: 10 is already
    // stored and makes no news, while 11 shares its time and would be lost if the bound excluded
    // t. Log 3 lies before the bound and is not returned.
    json logs = json::array({logRow(10, t), logRow(11, t), logRow(12, t + 1), logRow(3, t - 1000)});
    start(logs);
    ASSERT_EQ(db_->insertMessages({stored(10, t)}), 0);
    helper_->setProjectList({"p1"});
    helper_->syncProjects();

    const auto sent = bodies(msg::kQueryAlarmLogPath, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["filterAnd"]["logTimeGe"], t);
    ASSERT_EQ(heard_.banners.size(), 1u);
    EXPECT_EQ(heard_.banners[0], (std::vector<int64_t>{11, 12}));
    msg::AlertMessage row;
    ASSERT_TRUE(db_->getMessageByLogId(10, row));
    // The cloud's row 10 carries the name "cam d1", so an empty name proves that the local row was
    // kept.
    EXPECT_EQ(row.deviceName, "") << "a stored row is never overwritten";
    EXPECT_FALSE(db_->getMessageByLogId(3, row)) << "older than the bound";
}

// A page the store refuses fails its entry with none of its rows kept and
// no news of it; the pages before it stay, and the next pass completes.
TEST_F(MessageSync, APageTheStoreRefusesLeavesNoHalfPage) {
    start(logsOf(250, 1));
    {
        // The block closes this second connection before the pass begins to write.
        kutil::sql::SQLite other;
        const std::string spec = kutil::sql::KeyRegistry::keySpec(halvo::test::makeDatabaseKey(105));
        const std::string path = dir_.file(msg::MessageDatabase::kFileName);
        ASSERT_EQ(other.openWithKey(path.c_str(), spec.data(), int(spec.size())), 0);
        // LogID 150 is the 50th row of the second page, which runs from 101 to 200. The 49 rows
        // before it are accepted first and must be rolled back with it.
        ASSERT_EQ(other.execDb("CREATE TRIGGER refuse BEFORE INSERT ON AlertMessage WHEN NEW.LogID = 150"
                               " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr),
                  0);
    }
    helper_->setProjectList({"p1"});
    // The result says that the pass ran, not that its entries succeeded; failure shows only in the
    // state.
    EXPECT_EQ(helper_->syncProjects(), 1);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Failed);
    EXPECT_EQ(unread(), 100) << "page 1 whole, nothing of page 2";
    ASSERT_EQ(heard_.banners.size(), 1u);
    // The command-line tool opens the file on its own and sees only committed rows, so this also
    // shows that page 1 was not left in an open transaction.
    EXPECT_EQ(halvo::test::sqlcipher(dir_.file(msg::MessageDatabase::kFileName),
                                     "SELECT min(LogID), max(LogID) FROM AlertMessage;",
                                     halvo::test::makeDatabaseKey(105))
                  .out,
              "1|100\n")
        << "committed when the pass ended";

    ASSERT_EQ(halvo::test::sqlcipher(dir_.file(msg::MessageDatabase::kFileName), "DROP TRIGGER refuse;",
                                     halvo::test::makeDatabaseKey(105))
                  .exitCode,
              0);
    // This pass asks from the time of row 100, the newest one stored. That row comes back once
    // more and is not counted twice, so the total is 250 and not 251.
    EXPECT_EQ(helper_->syncProjects(), 1);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Done);
    EXPECT_EQ(unread(), 250);
}

TEST_F(MessageSync, AnEmptyFirstPageEndsTheProjectSilently) {
    start(json::array());
    helper_->setProjectList({"p1", "p2"});
    helper_->syncProjects();
    // One request for each project: an empty page is a short page, so there is no second request
    // and no retry.
    EXPECT_EQ(bodies(msg::kQueryAlarmLogPath, 2).size(), 2u);
    EXPECT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Done}, {"p2", SyncState::Done}}));
    EXPECT_TRUE(heard_.banners.empty());
    EXPECT_TRUE(heard_.updates.empty());
}

TEST_F(MessageSync, ADeviceIsPagedByLogIdCursor) {
    start(logsOf(150, 1000));
    helper_->setDeviceMap({{"p1", {"d1"}}});
    helper_->syncDevices();

    const auto sent = bodies(msg::kQueryAppAlarmLogPath, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["start"], 0);
    EXPECT_EQ(sent[0]["filterAnd"],
              (json{{"alarmMessageType", 2}, {"devId", "d1"}, {"projectId", "p1"}, {"readMark", 0}}));
    // On this path "start" is a LogID and not an offset. The first page covers 1000 to 1099, so
    // the next request starts at 1099 and raises the time bound to that row's time; an offset of
    // 100 would be wrong here. The 50 rows that follow end the device.
    EXPECT_EQ(sent[1]["start"], 1099) << "the LogID of the page's last row";
    EXPECT_EQ(sent[1]["filterAnd"]["logTimeGe"], kBaseTime + 99 * 1000);
    EXPECT_EQ(unread("d1"), 150);
    EXPECT_EQ(heard_.updates.size(), 2u);
    EXPECT_EQ(heard_.updates[1], std::make_pair(std::string("p1"), std::string("d1")));
    EXPECT_TRUE(heard_.banners.empty()) << "device passes show no banners";
    EXPECT_EQ(helper_->deviceStates().at({"p1", "d1"}), SyncState::Done);
}

// A full first page is followed by an empty one: only the page with rows
// tells the listeners.
TEST_F(MessageSync, AnEmptyDevicePageTellsNoListener) {
    start(logsOf(100, 1000));
    helper_->setDeviceMap({{"p1", {"d1"}}});
    helper_->syncDevices();
    ASSERT_EQ(bodies(msg::kQueryAppAlarmLogPath, 2).size(), 2u);
    // The exactly full page cannot show that it was the last, hence the second request. It returns
    // nothing, and the single update belongs to the first page.
    EXPECT_EQ(unread("d1"), 100);
    EXPECT_EQ(heard_.updates.size(), 1u);
    EXPECT_EQ(helper_->deviceStates().at({"p1", "d1"}), SyncState::Done);
}

// Logs 7 and 8 lie between the stored row 5 and the pushed row 9. Once 9 is stored it is the
// newest row of the device, and a pass that asked from there would skip them. The push therefore
// records the newest time before it, t0, and the next pass starts at that baseline.
TEST_F(MessageSync, APushLeavesABaselineThatTheNextPassAsksFrom) {
    const int64_t t0 = kBaseTime + 10000;
    start(json::array({logRow(7, t0 + 1000), logRow(8, t0 + 2000)}));
    ASSERT_EQ(db_->insertMessages({stored(5, t0)}), 0);
    helper_->setDeviceMap({{"p1", {"d1"}}});

    helper_->savePushedMessage(stored(9, t0 + 3000));
    EXPECT_EQ(helper_->pushBaseline("p1", "d1"), t0);
    helper_->savePushedMessage(stored(10, t0 + 4000));
    // Taking the newest stored time again would move the baseline to t0 + 3000, past logs 7 and 8.
    EXPECT_EQ(helper_->pushBaseline("p1", "d1"), t0) << "a later push keeps the first baseline";
    EXPECT_EQ(heard_.updates.size(), 2u);
    // Rows 5, 9 and 10. The pass below adds 7 and 8, which makes five.
    EXPECT_EQ(unread("d1"), 3);

    helper_->syncDevices();
    const auto sent = bodies(msg::kQueryAppAlarmLogPath, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["filterAnd"]["logTimeGe"], t0) << "min(baseline, newest stored)";
    // -2 stands for no baseline. It is dropped once the device has been synchronised, so the pass
    // after this one asks from the newest stored row, 10, at t0 + 4000.
    EXPECT_EQ(helper_->pushBaseline("p1", "d1"), -2);
    EXPECT_EQ(unread("d1"), 5);

    helper_->syncDevices();
    const auto again = bodies(msg::kQueryAppAlarmLogPath, 2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["filterAnd"]["logTimeGe"], t0 + 4000) << "no baseline any more";
}

// A device pass that fails after a push keeps the push baseline (raised to
// the last row it stored): the logs between the device's last synchronised
// message and the push are fetched by the next pass all the same.
TEST_F(MessageSync, AFailedDevicePassKeepsThePushBaseline) {
    const int64_t t0 = kBaseTime - 1000;
    // Four failures use up all tries for one page: the first request and three retries. With
    // "skip" set to 1, the first page is answered and the four failures hit the second, which
    // makes five requests in all.
    const json failing = {
        {"match", {{"path", msg::kQueryAppAlarmLogPath}}}, {"times", 4}, {"reply", {{"error_code", -5}}}};
    json secondPageFails = failing;
    secondPageFails["skip"] = 1;
    struct Case {
        const char* name;
        std::string device;
        json logs;            // the cloud's unread logs, between the stored row and the push
        json rules;
        int64_t storedId;     // the device's stored row at t0
        int64_t pushedId;     // the pushed row, after every log
        size_t firstPassRequests;
        int64_t nextBound;    // what the next pass asks from
        int64_t unreadAfter;
    };
    // Case one stores nothing, so the baseline stays at t0; at the end rows 5, 7, 8 and 9 are
    // unread. Case two stores LogIDs 1000 to 1099 before it fails, so the baseline rises to the
    // time of 1099; 150 logs, the stored row and the push make 152. The second case uses d2
    // because the rows of d1 are still in the file.
    const Case cases[] = {
        {"four failing replies", "d1", json::array({logRow(7, t0 + 1000, "d1"), logRow(8, t0 + 2000, "d1")}),
         json::array({failing}), 5, 9, 4, t0, 4},
        {"a second page that fails", "d2", logsOf(150, 1000, "d2"), json::array({secondPageFails}), 15, 19, 5,
         kBaseTime + 99 * 1000, 152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.logs, c.rules);
        ASSERT_EQ(db_->insertMessages({stored(c.storedId, t0, c.device)}), 0);
        helper_->setDeviceMap({{"p1", {c.device}}});
        // The pushed time lies beyond the last log of either case, the latest being kBaseTime +
        // 149000. Without a baseline the next pass would start after all of them.
        helper_->savePushedMessage(stored(c.pushedId, kBaseTime + 1000000, c.device));

        EXPECT_EQ(helper_->syncDevices(), 1);
        EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAppAlarmLogPath).size(), c.firstPassRequests);
        EXPECT_EQ(helper_->deviceStates().at({"p1", c.device}), SyncState::Failed);
        EXPECT_EQ(helper_->pushBaseline("p1", c.device), c.nextBound);

        EXPECT_EQ(helper_->syncDevices(), 1);
        const auto sent = bodies(msg::kQueryAppAlarmLogPath, c.firstPassRequests + 1);
        ASSERT_EQ(sent.size(), c.firstPassRequests + 1);
        // A new pass starts its LogID cursor at 0 again. Only the time bound carries over from the
        // failed pass.
        EXPECT_EQ(sent.back()["start"], 0);
        EXPECT_EQ(sent.back()["filterAnd"]["logTimeGe"], c.nextBound);
        EXPECT_EQ(helper_->deviceStates().at({"p1", c.device}), SyncState::Done);
        EXPECT_EQ(helper_->pushBaseline("p1", c.device), -2) << "a finished pass leaves no baseline";
        EXPECT_EQ(unread(c.device), c.unreadAfter);
    }
}

TEST_F(MessageSync, APageThatRepeatsItselfEndsTheDevice) {
    json page = json::array();
    for (int i = 0; i < 100; ++i) {
        json r = logRow(500 + i, kBaseTime + i);
        // This reply gives LogIDs, times and the total as JSON strings, where logRow() uses
        // numbers.
        r["logId"] = std::to_string(500 + i);
        r["logTime"] = std::to_string(kBaseTime + i);
        page.push_back(r);
    }
    json reply = {{"error_code", 0}, {"result", {{"total", "100000"}, {"appLogResultVOList", page}}}};
    // The rule has no "times", so it answers every request with the same 100 rows. Both pages end
    // at LogID 599: the cursor does not move on the second one, and the device ends there as Done
    // although the total would allow 1000 pages.
    start(json::array(), json::array({{{"match", {{"path", msg::kQueryAppAlarmLogPath}}}, {"reply", reply}}}));
    helper_->setDeviceMap({{"p1", {"d1"}}});
    EXPECT_EQ(helper_->syncDevices(), 1);
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAppAlarmLogPath).size(), 2u);
    EXPECT_EQ(helper_->deviceStates().at({"p1", "d1"}), SyncState::Done);
}

TEST_F(MessageSync, AProjectPageThatRepeatsItselfEndsTheProject) {
    // The cloud ignores the offset and counts far more logs than it hands out.
    json reply = {{"error_code", 0}, {"result", {{"total", "1000000000000"}, {"list", logsOf(100, 500)}}}};
    start(json::array(), json::array({{{"match", {{"path", msg::kQueryAlarmLogPath}}}, {"reply", reply}}}));
    helper_->setProjectList({"p1"});
    // Run on a thread of its own, so that a pass that never ends can be stopped and reported
    // instead of hanging the test.
    auto pass = std::async(std::launch::async, [&] { return helper_->syncProjects(); });
    if (pass.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        helper_->stop();
        ADD_FAILURE() << "the pass went on asking for the same page";
    }
    EXPECT_EQ(pass.get(), 1);
    // The second request is needed to see that the page repeats. Its 100 rows are all stored
    // already, so the unread count stays at 100.
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 2u);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Done);
    EXPECT_EQ(unread(), 100);
    std::lock_guard<std::mutex> lock(heard_.mutex);
    EXPECT_EQ(heard_.banners.size(), 1u) << "the repeated rows are no news";
}

TEST_F(MessageSync, PagingStopsWhereTheTotalSaysItMust) {
    // Every page is full and moves on, but the cloud counted 150 logs.
    json rules = json::array();
    // Five full pages with LogIDs 1 to 500, each served once. Neither a short page nor a repeated
    // cursor can end the pass here, which leaves the total as the only limit.
    for (int p = 0; p < 5; ++p) {
        json page = json::array();
        for (int i = 0; i < 100; ++i) {
            json r = logRow(1 + p * 100 + i, kBaseTime + p * 100 + i);
            r["logId"] = std::to_string(1 + p * 100 + i);
            r["logTime"] = std::to_string(kBaseTime + p * 100 + i);
            page.push_back(r);
        }
        rules.push_back(halvo::test::platform::once(
            msg::kQueryAppAlarmLogPath,
            {{"reply", {{"error_code", 0}, {"result", {{"total", "150"}, {"appLogResultVOList", page}}}}}}));
    }
    start(json::array(), rules);
    helper_->setDeviceMap({{"p1", {"d1"}}});
    helper_->syncDevices();
    // 150 logs at 100 a page need two pages. The one extra request is allowed, and the fourth and
    // fifth pages are never fetched.
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAppAlarmLogPath).size(), 3u) << "two pages for 150, and one more";
    EXPECT_EQ(helper_->deviceStates().at({"p1", "d1"}), SyncState::Done);
}

TEST_F(MessageSync, FourFailingRepliesFailTheEntryAndTheNextPassRetriesIt) {
    json fail = {{"match", {{"path", msg::kQueryAlarmLogPath}}}, {"times", 4}, {"reply", {{"error_code", -5}}}};
    start(logsOf(3, 1), json::array({fail}));
    helper_->setProjectList({"p1"});
    helper_->syncProjects();
    // The page is tried four times in all, and then the project is given up for this pass. The
    // rule is used up by then, so the fifth request, made by the next pass, gets the three logs.
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 4u);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Failed);
    EXPECT_EQ(unread(), 0);

    helper_->syncProjects();
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 5u);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Done);
    EXPECT_EQ(unread(), 3);
}

TEST_F(MessageSync, ThreeFailuresAreRetriedWithinThePass) {
    // A body that is not JSON counts as a failed try just like an error code. Three failures leave
    // the fourth and last try, which succeeds, so the entry never becomes Failed.
    json fail = {{"match", {{"path", msg::kQueryAlarmLogPath}}}, {"times", 3}, {"fault", "non_json"}};
    start(logsOf(3, 1), json::array({fail}));
    helper_->setProjectList({"p1"});
    helper_->syncProjects();
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 4u);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Done);
    EXPECT_EQ(unread(), 3);
}

TEST_F(MessageSync, ASecondPassDuringAPassQueriesNothing) {
    // The delay keeps the first pass waiting for its only page while the second call is made.
    json slow = {{"match", {{"path", msg::kQueryAlarmLogPath}}}, {"times", 1}, {"delay_ms", 1500}};
    start(logsOf(3, 1), json::array({slow}));
    helper_->setProjectList({"p1"});
    auto pass = std::async(std::launch::async, [&] { return helper_->syncProjects(); });
    ASSERT_TRUE(waitLogged(msg::kQueryAlarmLogPath, 1));
    // The second call returns at once with 0. The entry under way stays at Syncing and is not
    // queued again, so the log ends with a single request.
    EXPECT_EQ(helper_->syncProjects(), 0);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Syncing);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pass.get(), 1);
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 1u);
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Done);
}

// A second call while the pass is on its later project: the project it has
// finished is pending again and the running pass asks for it once more.
TEST_F(MessageSync, ASecondPassDuringAPassSendsTheRunningPassBackOverFinishedEntries) {
    json slow = {{"match", {{"path", msg::kQueryAlarmLogPath}, {"body_contains", "\"p2\""}}},
                 {"times", 1}, {"delay_ms", 3000}};
    start(json::array(), json::array({slow}));
    helper_->setProjectList({"p1", "p2"});
    auto pass = std::async(std::launch::async, [&] { return helper_->syncProjects(); });
    // The second logged request is the one for p2, so p1 is finished and the pass is held in the
    // delayed reply.
    ASSERT_TRUE(waitLogged(msg::kQueryAlarmLogPath, 2));
    // The 0 says that this call queries nothing itself, but it is not without effect: it sets the
    // finished p1 back to Pending, and the running pass picks it up after p2.
    EXPECT_EQ(helper_->syncProjects(), 0);
    EXPECT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Pending}, {"p2", SyncState::Syncing}}));
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pass.get(), 1);
    std::vector<std::string> asked;
    for (const json& body : bodies(msg::kQueryAlarmLogPath, 3)) {
        asked.push_back(body["filterAnd"].value("projectId", ""));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"p1", "p2", "p1"}));
    EXPECT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Done}, {"p2", SyncState::Done}}));
}

TEST_F(MessageSync, StopWakesAWaitingPassAndItsEntryIsPendingAgain) {
    // The delay is longer than the 20 seconds the test waits below, so the pass can only end in
    // time if stop() interrupts the wait.
    json stall = {{"match", {{"path", msg::kQueryAlarmLogPath}}}, {"times", 1}, {"delay_ms", 25000}};
    start(logsOf(3, 1), json::array({stall}));
    helper_->setProjectList({"p1", "p2"});
    auto pass = std::async(std::launch::async, [&] { return helper_->syncProjects(); });
    ASSERT_TRUE(waitLogged(msg::kQueryAlarmLogPath, 1));
    helper_->stop();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop must wake the wait";
    EXPECT_EQ(pass.get(), 1);
    // p1 was interrupted and goes back to Pending instead of Failed; p2 was never begun.
    EXPECT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Pending}, {"p2", SyncState::Pending}}));
    // The call returns 1 because no pass is running, yet it sends nothing. The stop is lasting and
    // does not just end the pass under way.
    EXPECT_EQ(helper_->syncProjects(), 1);
    EXPECT_EQ(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).size(), 1u) << "a stopped helper queries no more";
}

TEST_F(MessageSync, AGoneStoreEndsThePassAndTheEntryIsTakenUpLater) {
    start(logsOf(3, 1));
    helper_->setProjectList({"p1"});
    // The weak pointer shows that the helper is no owner: with db_ reset the store is gone. The
    // pass then has nowhere to put rows, so it sends no request and leaves the entry Pending.
    std::weak_ptr<msg::MessageDatabase> weak = db_;
    db_.reset();
    EXPECT_EQ(helper_->syncProjects(), 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(helper_->projectStates().at("p1"), SyncState::Pending);
    EXPECT_TRUE(sim_->loggedEntriesOf(msg::kQueryAlarmLogPath).empty());
}

// A list record without an id has nothing to ask for; the entries after
// it (in key order) are synchronised all the same.
TEST_F(MessageSync, AnEntryWithoutAnIdHoldsUpNoOtherEntry) {
    struct Case {
        const char* name;
        std::string project;  // the one with logs
        std::vector<std::string> projects;
        std::map<std::string, std::vector<std::string>> devices;
    };
    // In key order the empty id comes first in each case, so the entry with logs is reached only
    // if the pass gets past the one without an id.
    const Case cases[] = {
        {"project without an id", "p1", {"", "p1"}, {}},
        {"device without an id", "p2", {}, {{"p2", {"", "d1"}}}},
        {"device of a project without an id", "p3", {}, {{"", {"d1"}}, {"p3", {"d1"}}}},
    };
    int64_t firstId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database file, so each takes LogIDs of its own: 10 to 12, 20 to 22
        // and 30 to 32. A LogID that is already stored would not be stored again.
        firstId += 10;
        start(logsOf(3, firstId, "d1", c.project));
        const bool devicePass = c.projects.empty();
        helper_->setProjectList(c.projects);
        helper_->setDeviceMap(c.devices);
        EXPECT_EQ(devicePass ? helper_->syncDevices() : helper_->syncProjects(), 1);
        EXPECT_EQ(db_->getUnreadCount(c.project, ""), 3);
        const auto sent = bodies(devicePass ? msg::kQueryAppAlarmLogPath : msg::kQueryAlarmLogPath, 1);
        EXPECT_EQ(sent.size(), 1u) << "nothing asked for the entry without an id";
        if (!sent.empty()) {
            EXPECT_EQ(sent[0]["filterAnd"]["projectId"], c.project);
        }
        if (devicePass) {
            // The loop covers whatever entries have a state, so one without an id may not be left
            // Pending or Failed either.
            for (const auto& [key, state] : helper_->deviceStates()) EXPECT_EQ(state, SyncState::Done) << key.first;
        } else {
            for (const auto& [id, state] : helper_->projectStates()) EXPECT_EQ(state, SyncState::Done) << id;
        }
    }
}

TEST_F(MessageSync, SettingAListKeepsTheStatesOfKnownIds) {
    json fail = {{"match", {{"path", msg::kQueryAlarmLogPath}, {"body_contains", "\"p3\""}}},
                 {"times", 4}, {"reply", {{"error_code", -5}}}};
    start(json::array(), json::array({fail}));
    helper_->setProjectList({"p1", "p3"});
    helper_->syncProjects();
    ASSERT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Done}, {"p3", SyncState::Failed}}));
    // p1 keeps its Done, p3 is forgotten with its failure, and p2 is new and starts as Pending. No
    // pass runs in between, so the states come from setting the list alone.
    helper_->setProjectList({"p1", "p2"});
    EXPECT_EQ(helper_->projectStates(),
              (std::map<std::string, SyncState>{{"p1", SyncState::Done}, {"p2", SyncState::Pending}}));
}

// Read marks: what the cloud gets, and the local mark only on its consent.
TEST_F(MessageSync, ReadMarksChangeLocalRowsOnlyWhenTheCloudTakesThem) {
    start(logsOf(3, 1), json::array({halvo::test::platform::once(msg::kSetLogReadPath,
                                                                 {{"reply", {{"error_code", -5}}}})}));
    ASSERT_EQ(db_->insertMessages({stored(1, kBaseTime), stored(2, kBaseTime + 1000)}), 0);
    auto mark = [&](auto send) {
        auto result = std::make_shared<std::promise<int>>();
        send([result](int code) { result->set_value(code); });
        auto f = result->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return f.get();
    };
    msg::AlertMessage row;
    // The caller gets the cloud's own code. A refused mark is not retried, unlike a page query:
    // the two marks of this test make exactly two requests.
    EXPECT_EQ(mark([&](auto done) { helper_->markMessagesRead("p1", {1, 2}, done); }), -5);
    ASSERT_TRUE(db_->getMessageByLogId(1, row));
    EXPECT_FALSE(row.readMark);

    EXPECT_EQ(mark([&](auto done) { helper_->markMessagesRead("p1", {1, 2}, done); }), 0);
    const auto sent = bodies(msg::kSetLogReadPath, 2);
    ASSERT_EQ(sent.size(), 2u);
    // The objects are compared by content, so the order of the keys in the body does not matter.
    EXPECT_EQ(sent[1], json::parse(R"({"idList":[1,2],"projectId":"p1","readMark":1})"));
    ASSERT_TRUE(db_->getMessageByLogId(2, row));
    EXPECT_TRUE(row.readMark);
    EXPECT_EQ(unread(), 0);
    EXPECT_TRUE(heard_.updates.empty()) << "read marks tell no update listener";
}

TEST_F(MessageSync, EachMarkFormMarksItsScope) {
    start(json::array());
    ASSERT_EQ(db_->insertMessages({stored(1, 1, "d1"), stored(2, 2, "d2"), stored(3, 3, "d3")}), 0);
    auto wait = [](auto send) {
        auto result = std::make_shared<std::promise<int>>();
        send([result](int code) { result->set_value(code); });
        auto f = result->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return f.get();
    };
    EXPECT_EQ(wait([&](auto d) { helper_->markDeviceMessagesRead("p1", "d1", {1}, d); }), 0);
    EXPECT_EQ(unread("d1"), 0);
    EXPECT_EQ(wait([&](auto d) { helper_->markDevicesRead("p1", {"d2"}, d); }), 0);
    EXPECT_EQ(unread("d2"), 0);
    // d3 has been named by no mark so far; only the mark for the whole project reaches it.
    EXPECT_EQ(unread("d3"), 1);
    // With true the mark goes to the app path for projects, as the request count at the end shows.
    EXPECT_EQ(wait([&](auto d) { helper_->markProjectRead("p1", true, d); }), 0);
    EXPECT_EQ(unread(), 0);
    EXPECT_EQ(bodies(msg::kSetAppLogReadPath, 1).at(0), json::parse(R"({"devId":"d1","idList":[1],"projectId":"p1"})"));
    EXPECT_EQ(bodies(msg::kSetLogReadForDevicePath, 1).size(), 1u);
    EXPECT_EQ(bodies(msg::kSetAppLogReadForProjectPath, 1).size(), 1u);
}

// The cloud took the mark but the store refused it: the caller hears the
// store's code, not that it is done, and the rows stay unread. A mark over
// more devices than one statement may bind marks exactly those devices.
TEST_F(MessageSync, AMarkTheStoreRefusesIsReportedToTheCaller) {
    start(json::array());
    ASSERT_EQ(db_->insertMessages({stored(1, 1, "d1"), stored(2, 2, "d2")}), 0);
    std::vector<std::string> many{"d1"};
    // 1200 devices with d1, the only one of them that has a row. d2 is not in the list and must
    // stay unread when the list is split over several statements.
    for (int i = 0; i < 1199; ++i) many.push_back("other" + std::to_string(i));
    EXPECT_EQ(doneCode([&](auto d) { helper_->markDevicesRead("p1", many, d); }), 0);
    EXPECT_EQ(unread("d1"), 0);
    EXPECT_EQ(unread("d2"), 1);

    // From here on every update of the table fails, while the simulator still accepts marks. The
    // code a caller hears can therefore only come from the store.
    storeExec("CREATE TRIGGER refuse BEFORE UPDATE ON AlertMessage BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const struct {
        const char* name;
        std::function<void(std::function<void(int)>)> send;
    } cases[] = {
        {"logs", [&](auto d) { helper_->markMessagesRead("p1", {2}, d); }},
        {"logs of a device", [&](auto d) { helper_->markDeviceMessagesRead("p1", "d2", {2}, d); }},
        {"devices", [&](auto d) { helper_->markDevicesRead("p1", {"d2"}, d); }},
        {"project", [&](auto d) { helper_->markProjectRead("p1", false, d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The aborting trigger makes SQLite report a constraint error, and that number reaches the
        // caller unchanged through each of the four forms.
        EXPECT_EQ(doneCode(c.send), 19) << "SQLITE_CONSTRAINT";
        EXPECT_EQ(unread("d2"), 1);
    }
}

// The user marks messages read while a page is on its way: the cloud read
// the page before it took the mark, so the page still lists those logs
// unread; stored as listed they would stay unread here for good.
TEST_F(MessageSync, AMarkTakenWhileAPageIsOnItsWayCoversThatPage) {
    using Send = std::function<void(msg::MessageSyncHelper&, const std::string& project, int64_t firstId,
                                    std::function<void(int)>)>;
    struct Case {
        const char* name;
        bool devicePass;
        Send mark;
        int64_t unreadAfter;
    };
    // Three logs are listed each time. Marking two LogIDs leaves 1, marking d1 leaves the one log
    // of d2, marking one LogID of d1 leaves 2, and marking the project leaves none.
    const Case cases[] = {
        {"logs", false, [](auto& h, auto& p, int64_t id, auto d) { h.markMessagesRead(p, {id, id + 1}, d); }, 1},
        {"devices", false, [](auto& h, auto& p, int64_t, auto d) { h.markDevicesRead(p, {"d1"}, d); }, 1},
        {"project", false, [](auto& h, auto& p, int64_t, auto d) { h.markProjectRead(p, false, d); }, 0},
        {"logs of a device", true,
         [](auto& h, auto& p, int64_t id, auto d) { h.markDeviceMessagesRead(p, "d1", {id}, d); }, 2},
        {"project on the app path", true, [](auto& h, auto& p, int64_t, auto d) { h.markProjectRead(p, true, d); },
         0},
    };
    int64_t firstId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a project and with LogIDs of its own.
        firstId += 10;
        // The rounds give p10 with LogIDs 10 to 12, p20 with 20 to 22, and so on. Rows from
        // earlier rounds are still in the file, so a shared project would add to the count.
        const std::string project = "p" + std::to_string(firstId);
        const char* query = c.devicePass ? msg::kQueryAppAlarmLogPath : msg::kQueryAlarmLogPath;
        json logs = logsOf(3, firstId, "d1", project);
        // Gives the mark by device one log it must not touch. A device pass asks for d1 alone, so
        // there all three logs stay with d1.
        if (!c.devicePass) logs[2]["devId"] = "d2";
        start(logs, json::array({halvo::test::platform::once(query, {{"delay_ms", 3000}})}));
        helper_->setProjectList({project});
        helper_->setDeviceMap({{project, {"d1"}}});
        auto pass = std::async(std::launch::async,
                               [&] { return c.devicePass ? helper_->syncDevices() : helper_->syncProjects(); });
        // The mark must come after the cloud has the page request and before the delayed reply
        // arrives. Sent earlier, it would already be reflected in the page.
        ASSERT_TRUE(waitLogged(query, 1));
        auto result = std::make_shared<std::promise<int>>();
        c.mark(*helper_, project, firstId, [result](int code) { result->set_value(code); });
        auto taken = result->get_future();
        ASSERT_EQ(taken.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The mark succeeds although the store has no row of this project yet, so there is nothing
        // to update at that moment. It has to be applied to the page when that is stored.
        EXPECT_EQ(taken.get(), 0);
        ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(pass.get(), 1);
        EXPECT_EQ(db_->getUnreadCount(project, ""), c.unreadAfter);
    }
}

// In a namespace with no route the cloud is unreachable (-600139): the pass
// ends after one request, without retries or touching the next project,
// and the next pass starts again; a device's push baseline stays for it.
TEST(MessageSyncNetwork, AnUnreachableNetworkEndsThePassAtOnce) {
    halvo::test::NetworkNamespace ns("msgsync");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    // With only loopback up there is no route to the cloud's address, and a connection fails at
    // once instead of timing out.
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"})) << ns.lastError();
    halvo::test::TempDir dir;
    bool exited = false;
    // The findings come back as one string and are compared outside. An early return names the
    // step that failed, which then shows up in the comparison.
    const std::string got = ns.runInside(
        [&] {
            halvo::test::LogCapture capture;
            auto gateway = std::make_shared<halvo::test::gateway::InspectableGateway>();
            if (!gateway->start()) return std::string("gateway");
            gateway->registerService(kbusiness::HalvoBusiness::kPlatformService,
                                     knet::gateway::SMBCloudService::create(
                                         "https://10.77.0.1", 443, halvo::test::gateway::kBusinessCloudPattern));
            gateway->postServiceConfig(kbusiness::HalvoBusiness::kPlatformService,
                                       std::make_shared<knet::gateway::SMBCloudTokenMsg>(
                                           halvo::test::gateway::kGoodCookie));
            kutil::sql::SQLiteEncrypted::setKey(dir.file(msg::MessageDatabase::kFileName),
                                                halvo::test::makeDatabaseKey(139));
            auto db = std::make_shared<msg::MessageDatabase>();
            if (db->open(dir.path()) != 0) return std::string("db");
            auto helper = msg::MessageSyncHelper::create(db, gateway);
            helper->setProjectList({"p1", "p2"});
            std::string out;
            for (int pass = 0; pass < 2; ++pass) {
                // Each pass adds its result and then every state as a number, for example
                // "1p1=0p2=0;", where 0 is Pending. The second round shows that the first has not
                // stopped the helper for good.
                out += std::to_string(helper->syncProjects());
                for (const auto& [id, state] : helper->projectStates()) out += id + "=" + std::to_string(int(state));
                out += ";";
            }
            const int64_t t0 = kBaseTime;
            if (db->insertMessages({stored(5, t0)}) != 0) return std::string("stored");
            helper->setDeviceMap({{"p1", {"d1"}}});
            // The push is newer than the stored row at t0, so the baseline becomes t0. The device
            // pass fails on the network, and t0 must still be there for the next one.
            helper->savePushedMessage(stored(9, t0 + 3000));
            out += std::to_string(helper->syncDevices());
            out += "d1=" + std::to_string(int(helper->deviceStates().at({"p1", "d1"})));
            out += helper->pushBaseline("p1", "d1") == t0 ? " baseline kept;" : " baseline lost;";
            const std::string log = capture.take();
            // One line per request sent.
            const std::string sent = std::string("cloud request ") + msg::kQueryAlarmLogPath + "\n";
            size_t requests = 0;
            for (size_t at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1)) ++requests;
            gateway->stop();
            return out + std::to_string(requests);
        },
        &exited);
    ASSERT_TRUE(exited);
    EXPECT_EQ(got, "1p1=0p2=0;1p1=0p2=0;1d1=0 baseline kept;2")
        << "one request per pass, every entry Pending after it";
}

}  // namespace
