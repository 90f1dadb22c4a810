// The device tree loader against the simulated platform: one load at a
// time, the signals a load gives on the GUI thread, the monitor points it
// keeps, and the device-information sync with its bounded status poll.

#include "app/devicetree/halvo_device_tree_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/account_requests.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_info_sync.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
using halvo::test::platform::PlatformSim;
using hb::DeviceTreeCacheDb;
using hb::project::Project;
using hb::project::setCurrentProjectId;
using nlohmann::json;

constexpr int kDeadlineMs = 120000;

// What reached the GUI thread, counted, with a deadline wait; and the poll
// timer's events the loader got, each of which sends one status query.
class TreeSignals : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit TreeSignals(HalvoDeviceTreeLoader& loader) : GuiSignalWaiter(kDeadlineMs), loader_(loader) {
        loader.installEventFilter(this);
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadTreeStart, this, [this] { bump(starts); });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadTreeFinish, this, [this](int code) {
            finishes.push_back(code);
            wake();
        });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadProjects, this, [this](const std::vector<Project>& list) {
            for (const Project& p : list) projectNames.insert(p.name);
        });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadRegions, this,
                [this](const std::vector<dl::Region>& list) {
                    for (const dl::Region& r : list) regions.insert(r.regionId);
                });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadMonitors, this,
                [this](const dl::RegionMonitorsCallbackParams& p) {
                    for (const auto& [region, monitors] : p.monitorsByRegion) monitors_ += monitors.size();
                });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadStorage, this,
                [this](const std::vector<dl::DeviceStoragePair>& pairs) {
                    for (const auto& pair : pairs) storages.insert(pair.deviceId);
                });
        connect(&loader, &HalvoDeviceTreeLoader::signalStartTimer, this, [this] { bump(polls); });
        connect(&loader, &HalvoDeviceTreeLoader::signalLoadNVRFinish, this, [this] { bump(recorderPages); });
    }
    bool waitFinishes(size_t count) {
        return waitFor([&] { return finishes.size() >= count; });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &loader_ && event->type() == QEvent::Timer &&
            static_cast<QTimerEvent*>(event)->timerId() == loader_.syncTimerId()) {
            ++syncTicks;
        }
        return false;
    }
    int starts = 0;
    int polls = 0;
    int syncTicks = 0;
    int recorderPages = 0;
    std::vector<int> finishes;
    std::set<std::string> projectNames;
    std::set<std::string> regions;
    size_t monitors_ = 0;
    std::set<std::string> storages;

private:
    void bump(int& counter) {
        ++counter;
        wake();
    }
    HalvoDeviceTreeLoader& loader_;
};

size_t requestsOf(halvo::test::login::LoginSim& sim, const std::string& path) {
    size_t n = 0;
    for (const json& e : sim.entries()) n += e.value("path", "") == path ? 1 : 0;
    return n;
}

dl::RegionDevice deviceOf(const std::string& id, const std::string& projectId) {
    dl::RegionDevice d;
    d.monitor.edit().deviceId = id;
    d.monitor.edit().projectId = projectId;
    return d;
}

class DeviceTreeLoader : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7511));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        hb::HalvoProtocolSpec::instance().reset();
        env_.isCloudLogin = [] { return false; };
        env_.currentUserFolder = [this] { return folder_; };
        env_.monitorPoints = points_;
        env_.monitorPointsMutex = &pointsMutex_;
    }
    void TearDown() override {
        loader_.reset();
        DeviceTreeCacheDb::instance()->close();
    }
    // The small generated enterprise, served with `rules`, its project
    // cached and current; `change` may alter the lists first.
    void serveSmall(const std::function<void(json&)>& change = {}, const json& rules = json::array()) {
        lists_ = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        if (change) change(lists_);
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists_, rules)) << sim_->error();
        env_.gateway = sim_->gateway();
        ASSERT_NO_FATAL_FAILURE(cacheServedProject());
    }
    // The served lists' first project cached and current in the open cache.
    void cacheServedProject() {
        DeviceTreeCacheDb::Projects cached;
        Project p;
        p.projectId = lists_["projects"][0]["projectId"].get<std::string>();
        p.level = 1;
        p.enterpriseId = lists_["projects"][0]["enterpriseId"].get<std::string>();
        cached[p.projectId] = p;
        ASSERT_EQ(DeviceTreeCacheDb::instance()->saveProjects(cached, false), 0);
        ASSERT_EQ(setCurrentProjectId(p.projectId), 0);
        projectId_ = p.projectId;
    }
    // A load whose project list is held until `go` exists, then answered
    // with the first project named "GONE"; the list has been asked for.
    void startHeldLoad(const std::string& go) {
        const json held = halvo::test::platform::once(
            hb::ProjectRegionTreeLoader::kRootProjectsPath,
            {{"hold_until", go}, {"patch", {{"result.0.projectName", "GONE"}}}});
        ASSERT_NO_FATAL_FAILURE(serveSmall({}, json::array({held})));
        makeLoader();
        loader_->resetForCurrentUser();
        loader_->startOnce();
        ASSERT_EQ(sim_->entriesOf(hb::ProjectRegionTreeLoader::kRootProjectsPath, 1).size(), 1u);
    }
    // Signed in to the login simulator, whose sync status answers climb by
    // `ramp`; project P-1 is current.
    void signInForSync(halvo::test::login::LoginSim& login, const json& ramp, const json& rules = json::array()) {
        ASSERT_TRUE(login.prepare()) << login.error();
        ASSERT_TRUE(login.start({{"mode", "v1"}, {"percent_ramp", ramp}}, json::object(), rules))
            << login.error();
        halvo::test::login::LoginCalls calls;
        hb::account::platformLogin({login.port(), halvo::test::login::kHost, halvo::test::login::loginParams(),
                                    calls.callback()},
                                   login.platform());
        ASSERT_TRUE(calls.waitEnd());
        ASSERT_EQ(calls.calls().front().first, 0);
        env_.platform = login.platform();
        ASSERT_EQ(setCurrentProjectId("P-1"), 0);
    }
    void makeLoader() {
        loader_ = HalvoDeviceTreeLoader::create(env_);
        signals_ = std::make_unique<TreeSignals>(*loader_);
    }
    std::set<std::string> scenarioRegions() {
        std::set<std::string> ids;
        for (const json& r : lists_["regions"]) ids.insert(r["regionId"].get<std::string>());
        return ids;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string folder_ = "/data/user-a";
    std::string projectId_;
    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex pointsMutex_;
    HalvoDeviceTreeLoader::Environment env_;
    std::unique_ptr<PlatformSim> sim_;
    json lists_;
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<TreeSignals> signals_;
};

TEST_F(DeviceTreeLoader, OneLoadAtATimeAndTheNextAfterItsEnd) {
    ASSERT_NO_FATAL_FAILURE(serveSmall());
    points_->putRegionDevice(deviceOf("OTHER", "P-elsewhere"));
    points_->putRegionDevice(deviceOf("MINE", projectId_));
    makeLoader();
    loader_->startOnce();
    loader_->startOnce();
    loader_->loadAll();  // refused as well: one load at a time, of either kind
    EXPECT_TRUE(loader_->isLoading());
    EXPECT_FALSE(loader_->syncDeviceInfo()) << "no sync while a load runs";
    ASSERT_TRUE(signals_->waitFinishes(1));
    EXPECT_EQ(signals_->starts, 1);
    EXPECT_EQ(signals_->finishes, std::vector<int>{0});
    EXPECT_FALSE(loader_->isLoading());
    EXPECT_EQ(signals_->regions, scenarioRegions());
    EXPECT_GT(signals_->monitors_, 0u);
    EXPECT_EQ(sim_->entriesOf(dl::kSyncDevInfoPathV1, 0).size() + sim_->entriesOf(dl::kSyncDevInfoPathV2, 0).size(),
              0u);
    {
        // Another project's entries went before the load; the storages
        // reported were kept for their devices.
        std::shared_lock<std::shared_mutex> lock(pointsMutex_);
        EXPECT_EQ(points_->devices().count("OTHER"), 0u);
        EXPECT_EQ(points_->devices().count("MINE"), 1u);
        for (const std::string& id : signals_->storages) EXPECT_EQ(points_->devices().count(id), 1u) << id;
    }
    const size_t asked = sim_->entriesOf(hb::ProjectRegionTreeLoader::kRootProjectsPath, 1).size();
    EXPECT_EQ(asked, 1u);

    loader_->startOnce();
    ASSERT_TRUE(signals_->waitFinishes(2));
    EXPECT_EQ(signals_->starts, 2);
    EXPECT_EQ(signals_->finishes, (std::vector<int>{0, 0}));
}

// The recorders of a project come as pages that keep only the recorders
// (type exactly NETWORKVIDEORECORDER) listing no channels of their own.
TEST_F(DeviceTreeLoader, RecordersOfAProjectKeepOnlyThoseWithoutChannelLists) {
    struct Row {
        const char* name;
        bool dropFirstRecordersChannels;
        std::set<std::string> kept;
    };
    const std::vector<Row> rows = {
        {"every recorder lists its channels", false, {}},
        {"one recorder without channels", true, {"first recorder"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string firstRecorder;
        ASSERT_NO_FATAL_FAILURE(serveSmall([&](json& lists) {
            for (json& d : lists["devices"]) {
                if (d.value("deviceType", "") != HalvoDeviceTreeLoader::kRecorderType) continue;
                firstRecorder = d.value("deviceIndex", "");
                if (row.dropFirstRecordersChannels) d["extend"]["channelList"] = json::array();
                break;
            }
        }));
        ASSERT_FALSE(firstRecorder.empty());
        makeLoader();
        loader_->startOnce();
        ASSERT_TRUE(signals_->waitFinishes(1));
        std::set<std::string> kept;
        bool lastFinished = false;
        int pages = 0;
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadMonitors, signals_.get(),
                         [&](const dl::RegionMonitorsCallbackParams& p) {
                             ++pages;
                             lastFinished = p.isFinished || p.errorCode != 0;
                             for (const auto& [region, monitors] : p.monitorsByRegion) {
                                 for (const auto& m : monitors) kept.insert(m.deviceId);
                             }
                         });
        loader_->loadNvrForProject(projectId_);
        // The recorder list ends with a page of its own kind (a finished one).
        ASSERT_TRUE(signals_->waitFor([&] { return signals_->recorderPages > 0 && lastFinished; }));
        EXPECT_EQ(pages, signals_->recorderPages) << "each page is followed by its end signal";
        std::set<std::string> expected;
        for (const std::string& k : row.kept) expected.insert(k == "first recorder" ? firstRecorder : k);
        EXPECT_EQ(kept, expected);
        EXPECT_FALSE(sim_->entriesOf(dl::MonitorLoaderV2::kNvrPath, 1).empty());
        signals_.reset();
        loader_.reset();
    }
}

TEST_F(DeviceTreeLoader, AProjectMissingFromTheCacheEndsTheLoadWithMinusOne) {
    env_.gateway = nullptr;
    ASSERT_EQ(setCurrentProjectId("P-unknown"), 0);
    makeLoader();
    loader_->startOnce();
    ASSERT_TRUE(signals_->waitFinishes(1));
    EXPECT_EQ(signals_->finishes, std::vector<int>{-1});
    EXPECT_FALSE(loader_->isLoading());
}

TEST_F(DeviceTreeLoader, ResetForCurrentUserEmptiesThePointsOnlyForAnotherFolder) {
    struct Row {
        const char* name;
        std::string nextFolder;
        size_t devicesLeft;
    };
    const std::vector<Row> rows = {
        {"the same user again", "/data/user-a", 1},
        {"another user", "/data/user-b", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder_ = "/data/user-a";
        makeLoader();
        loader_->resetForCurrentUser();
        points_->putRegionDevice(deviceOf("D1", "P1"));
        folder_ = row.nextFolder;
        loader_->resetForCurrentUser();
        EXPECT_EQ(points_->devices().size(), row.devicesLeft);
        points_->clear();
    }
}

// The first user logs out while the tree's load waits for the platform, and
// the next user (another folder, another dev.db) signs in: that user's load
// starts, and the first user's late answer (its project under another
// name) reaches neither the new tree nor the new user's cache.
TEST_F(DeviceTreeLoader, ALoadOfTheUserBeforeEndsWhenTheNextUserSignsIn) {
    const std::string go = dir_.file("go");
    ASSERT_NO_FATAL_FAILURE(startHeldLoad(go));

    const std::string next = dir_.file("user-b-dev.db");
    kutil::sql::SQLiteEncrypted::setKey(next, halvo::test::makeDatabaseKey(7512));
    ASSERT_EQ(DeviceTreeCacheDb::instance()->open(next), 0);
    ASSERT_NO_FATAL_FAILURE(cacheServedProject());
    folder_ = "/data/user-b";
    loader_->resetForCurrentUser();
    loader_->startOnce();
    std::ofstream(go).put('1');
    ASSERT_TRUE(signals_->waitFinishes(1));
    EXPECT_EQ(signals_->starts, 2) << "the next user's load started";
    EXPECT_EQ(signals_->finishes, std::vector<int>{0});
    EXPECT_EQ(sim_->entriesOf(hb::ProjectRegionTreeLoader::kRootProjectsPath, 2).size(), 2u);
    EXPECT_EQ(signals_->projectNames.count("GONE"), 0u) << "the user before's project reached the tree";
    DeviceTreeCacheDb::Projects saved;
    DeviceTreeCacheDb::instance()->loadProjects(true, saved);
    ASSERT_EQ(saved.count(projectId_), 1u);
    EXPECT_NE(saved.at(projectId_).name, "GONE") << "saved in the next user's cache";
}

// The project changed while its tree loaded: the load under way is of the
// project before. Restarted, that load's answers reach neither the tree
// nor the cache, and the load of the project now current runs to its end.
TEST_F(DeviceTreeLoader, ARestartReplacesTheLoadUnderWay) {
    const std::string go = dir_.file("go");
    ASSERT_NO_FATAL_FAILURE(startHeldLoad(go));
    loader_->restart();
    EXPECT_TRUE(loader_->isLoading());
    std::ofstream(go).put('1');
    ASSERT_TRUE(signals_->waitFinishes(1));
    EXPECT_EQ(signals_->starts, 2);
    EXPECT_EQ(signals_->finishes, std::vector<int>{0});
    EXPECT_EQ(signals_->regions, scenarioRegions());
    EXPECT_EQ(signals_->projectNames.count("GONE"), 0u) << "the replaced load reached the tree";
    EXPECT_FALSE(loader_->isLoading());
}

// The first user's load has ended on its pool thread, but its end is still
// on the way to the GUI thread when the next user signs in: it is dropped,
// so it neither ends the next user's load nor reports a tree of his.
TEST_F(DeviceTreeLoader, AnEndOnTheWayWhenTheNextUserSignsInIsDropped) {
    ASSERT_NO_FATAL_FAILURE(serveSmall());
    makeLoader();
    loader_->resetForCurrentUser();
    // Told on the pool thread, at the moment the end is queued for the GUI thread.
    auto ended = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinishInternal, loader_.get(),
                     [ended, once] { std::call_once(*once, [&ended] { ended->set_value(); }); },
                     Qt::DirectConnection);
    loader_->startOnce();
    // No events are run meanwhile: the end stays queued.
    ASSERT_EQ(ended->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    folder_ = "/data/user-b";
    loader_->resetForCurrentUser();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(signals_->finishes.empty());
    EXPECT_FALSE(loader_->isLoading());
}

// A batch of storage pairs is on its way to the GUI thread when the load
// it belongs to is replaced (a restart for a project with nothing cached)
// or its user signs out: the batch neither puts that load's devices back
// into the points nor reaches the trees.
TEST_F(DeviceTreeLoader, StoragesOnTheWayWhenTheLoadIsReplacedAreDropped) {
    struct Row {
        const char* name;
        bool anotherUser;
        size_t finishes;
    };
    const std::vector<Row> rows = {
        {"restart for another project", false, 1},
        {"another user signs in", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder_ = "/data/user-a";
        ASSERT_NO_FATAL_FAILURE(serveSmall());
        makeLoader();
        loader_->resetForCurrentUser();
        // Told on the pool thread once the first batch is queued for the GUI thread.
        auto posted = std::make_shared<std::promise<std::vector<std::string>>>();
        auto once = std::make_shared<std::once_flag>();
        QObject::connect(
            loader_.get(), &HalvoDeviceTreeLoader::signalLoadStorageInternal, loader_.get(),
            [posted, once](unsigned, const std::vector<dl::DeviceStoragePair>& pairs) {
                std::call_once(*once, [&] {
                    std::vector<std::string> ids;
                    for (const auto& pair : pairs) ids.push_back(pair.deviceId);
                    posted->set_value(ids);
                });
            },
            Qt::DirectConnection);
        loader_->startOnce();
        // No events are run meanwhile: the batch stays queued.
        auto future = posted->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const std::vector<std::string> ids = future.get();
        ASSERT_FALSE(ids.empty());
        if (row.anotherUser) {
            folder_ = "/data/user-b";
            loader_->resetForCurrentUser();
        } else {
            ASSERT_EQ(setCurrentProjectId("P-uncached"), 0);
            loader_->restart();
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(signals_->waitFinishes(row.finishes));
        QCoreApplication::processEvents();
        EXPECT_TRUE(signals_->storages.empty()) << "the replaced load's storages reached the trees";
        {
            std::shared_lock<std::shared_mutex> lock(pointsMutex_);
            for (const std::string& id : ids) {
                dl::MonitorInfo monitor;
                EXPECT_FALSE(points_->findMonitorPoint(id, monitor)) << id;
            }
        }
        signals_.reset();
        loader_.reset();
        points_->clear();
    }
}

// Storage pairs handed to the slot without a load named are the load's now:
// they go into the monitor points and then on to the trees.
TEST_F(DeviceTreeLoader, StoragesGivenForTheLoadNowReachThePointsAndTheTrees) {
    makeLoader();
    dl::MonitorInfo monitor;
    monitor.deviceId = "D1";
    points_->putDevice(monitor);
    dl::StorageInfo storage;
    storage.storageDevId = "S1";
    const std::vector<dl::DeviceStoragePair> pairs = {{"D1", dl::SharedStorageList{storage}}};
    loader_->slotLoadStorage(pairs);
    EXPECT_EQ(signals_->storages, std::set<std::string>{"D1"});
    std::vector<dl::StorageInfo> stored;
    std::shared_lock<std::shared_mutex> lock(pointsMutex_);
    ASSERT_TRUE(points_->storageList("D1", stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].storageDevId, "S1");
}

TEST_F(DeviceTreeLoader, PagesAndRecordersNeedAFirstLoad) {
    makeLoader();
    loader_->reloadMonitor("P1", "R1", "");
    loader_->loadNvrForProject("P1");
    QCoreApplication::processEvents();
    EXPECT_FALSE(loader_->isLoading());
    EXPECT_EQ(signals_->monitors_, 0u);
    EXPECT_EQ(signals_->starts, 0);
}

// The sync against the simulated management server: the status ramp ends
// in one reload (99 per cent still polls, only 100 is done); a status that
// never passes 50 ends in one too, after the poll bound. The test delivers
// each poll's timer event itself.
TEST_F(DeviceTreeLoader, SyncReloadsOnceWhenTheRampEndsOrThePollBoundIsReached) {
    struct Row {
        const char* name;
        json ramp;
        int polls;
        json rules = json::array();
    };
    // The platform refuses the next request on `path`.
    const auto refuse = [](const char* path) {
        return json::array({{{"match", {{"path", path}}}, {"times", 1}, {"reply", {{"error_code", -30001}}}}});
    };
    const std::vector<Row> rows = {
        {"ramp to 100", {0, 25, 50, 75, 100}, 5},
        {"99 is not done yet", {99, 100}, 2},
        {"stuck at 50", {50}, HalvoDeviceTreeLoader::kMaxSyncPolls},
        // A failure ends the sync and reloads at once.
        {"the sync request refused", {0, 25, 50, 75, 100}, 0, refuse(dl::kSyncDevInfoPathV1)},
        {"a status query refused", {0, 25, 50, 75, 100}, 1, refuse(dl::kSyncStatusPathV1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::login::LoginSim login;
        ASSERT_NO_FATAL_FAILURE(signInForSync(login, row.ramp, row.rules));
        makeLoader();
        ASSERT_TRUE(loader_->syncDeviceInfo());
        EXPECT_FALSE(loader_->syncDeviceInfo()) << "the sync counts as a load";
        int delivered = 0;
        ASSERT_TRUE(signals_->waitFor([&] {
            if (loader_->syncTimerId() != -1) {
                QTimerEvent tick(loader_->syncTimerId());
                QCoreApplication::sendEvent(loader_.get(), &tick);
                ++delivered;
            }
            return !signals_->finishes.empty();
        }));
        // The project is not cached: the reload ends at once.
        EXPECT_EQ(signals_->finishes, std::vector<int>{-1});
        EXPECT_EQ(signals_->starts, 1);
        EXPECT_LE(delivered, row.polls);
        EXPECT_EQ(requestsOf(login, dl::kSyncStatusPathV1), static_cast<size_t>(row.polls));
        EXPECT_EQ(requestsOf(login, dl::kSyncDevInfoPathV1), 1u);
        EXPECT_EQ(loader_->syncTimerId(), -1);
        EXPECT_FALSE(loader_->isLoading());
        signals_.reset();
        loader_.reset();
    }
}

// The sync's request or a status query is still out when the project
// changes (a restart) or another user signs in: its answer starts no poll
// and no reload, so the tree that replaced it is left alone.
TEST_F(DeviceTreeLoader, ASyncReplacedByARestartOrAnotherUserPollsAndReloadsNoMore) {
    struct Row {
        const char* name;
        bool duringPoll;  // replaced while a status query is out
        bool anotherUser;
        int starts;  // the restart's own load, none for another user
    };
    const std::vector<Row> rows = {
        {"restart before the sync is accepted", false, false, 1},
        {"restart during the status poll", true, false, 1},
        {"another user before the sync is accepted", false, true, 0},
        {"another user during the status poll", true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::login::LoginSim login;
        ASSERT_NO_FATAL_FAILURE(signInForSync(login, {0, 50, 100}));
        folder_ = "/data/user-a";
        makeLoader();
        loader_->resetForCurrentUser();
        ASSERT_TRUE(loader_->syncDeviceInfo());
        if (row.duringPoll) {
            // The first poll's timer may also fire by itself: either way a
            // query is out once no timer runs.
            ASSERT_TRUE(signals_->waitFor([&] {
                if (signals_->polls == 0) return false;
                if (loader_->syncTimerId() != -1) {
                    QTimerEvent tick(loader_->syncTimerId());
                    QCoreApplication::sendEvent(loader_.get(), &tick);
                }
                return true;
            }));
            ASSERT_GE(signals_->syncTicks, 1);
        }
        // Each answer below 100 asks for a poll: the sync's acceptance and
        // every query sent so far.
        const int queriesBefore = signals_->syncTicks;
        ASSERT_LT(queriesBefore, 3) << "the ramp ended before the sync was replaced";
        const int answers = 1 + queriesBefore;
        if (row.anotherUser) {
            folder_ = "/data/user-b";
            loader_->resetForCurrentUser();
        } else {
            loader_->restart();
        }
        // Until every answer has come; each poll the loader would start is
        // delivered, so a sync that went on ends in its reload.
        ASSERT_TRUE(signals_->waitFor([&] {
            const bool settled = signals_->polls >= answers &&
                                 signals_->finishes.size() >= static_cast<size_t>(row.starts) &&
                                 loader_->syncTimerId() == -1;
            if (!settled && loader_->syncTimerId() != -1) {
                QTimerEvent tick(loader_->syncTimerId());
                QCoreApplication::sendEvent(loader_.get(), &tick);
            }
            return settled;
        }));
        EXPECT_EQ(signals_->starts, row.starts) << "the replaced sync reloaded the tree";
        // Every query sent has been answered, so the server has logged it.
        EXPECT_EQ(signals_->syncTicks, queriesBefore) << "polled after it was replaced";
        EXPECT_EQ(requestsOf(login, dl::kSyncStatusPathV1), static_cast<size_t>(queriesBefore));
        EXPECT_EQ(requestsOf(login, dl::kSyncDevInfoPathV1), 1u);
        EXPECT_EQ(loader_->syncTimerId(), -1);
        EXPECT_FALSE(loader_->isLoading());
        signals_.reset();
        loader_.reset();
    }
}

}  // namespace
