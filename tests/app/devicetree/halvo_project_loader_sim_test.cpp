// The project loader against the simulated platform's resource tree, with
// the device-tree cache in a temporary dev.db: the order of its GUI-thread
// signals, what it stores as the current project, and the cache queries.

#include "app/devicetree/halvo_project_loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/app/devicetree/gui_signal_waiter.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::project::getCurrentProjectId;
using kbusiness::HalvoBusiness::project::Project;
using kbusiness::HalvoBusiness::project::setCurrentProjectId;
using nlohmann::json;
using Log = std::vector<std::string>;

// Each case fills the project cache and the stored current project, calls the loader, and compares
// the exact sequence of recorded signals and the id stored afterwards. serve() makes a new
// platform, loader and recorder, while the cache database stays open from row to row, so rows
// rewrite what they depend on. The cases about late answers hold one reply until a file exists,
// change the situation meanwhile, then create the file and watch the log for the message that the
// answer was dropped. The last test needs no platform and checks the static queries against cached
// records alone.
constexpr const char* kSetCurrent = "/korrin/resource/v1/setCurrentProject";
constexpr int kDeadlineMs = 60000;

// The loader's public signals as they reach the GUI thread, in order.
class Signals : public halvo::test::devicetree::GuiSignalWaiter {
public:
    explicit Signals(HalvoProjectLoader& loader) : GuiSignalWaiter(kDeadlineMs) {
        // Batches go to a list of their own and leave no entry in log, so the expected sequences
        // do not depend on how many batches a load is split into.
        connect(&loader, &HalvoProjectLoader::signalLoadProjects, this, [this](const std::vector<Project>& batch) {
            for (const Project& p : batch) projects.push_back(p.projectId);
            wake();
        });
        // Each entry is the signal's kind and its argument, such as "finish -30001" or "changed
        // P2", so a row can state order and values as plain strings.
        connect(&loader, &HalvoProjectLoader::signalLoadProjectFinish, this,
                [this](int code) { add("finish " + std::to_string(code)); });
        connect(&loader, &HalvoProjectLoader::signalSetCurrentProject, this,
                [this](int code) { add("set " + std::to_string(code)); });
        connect(&loader, &HalvoProjectLoader::signalCurProjectChanged, this,
                [this](const QString& id) { add("changed " + id.toStdString()); });
    }
    // rfind with position 0 is a starts-with test, so a finish with any code ends the wait and a
    // failed load is seen as well. Entries are not consumed: an earlier finish still satisfies a
    // later wait.
    bool waitFinish() {
        return waitFor([&] {
            for (const std::string& e : log) {
                if (e.rfind("finish", 0) == 0) return true;
            }
            return false;
        });
    }
    // Where a choice also signals a change, that entry comes before the set one, so both are in
    // log when this returns.
    bool waitSet() {
        return waitFor([&] {
            for (const std::string& e : log) {
                if (e.rfind("set", 0) == 0) return true;
            }
            return false;
        });
    }
    Log log;
    std::vector<std::string> projects;

private:
    // The entry is added before the wake, so that the condition checked on waking already finds
    // it.
    void add(const std::string& e) {
        log.push_back(e);
        wake();
    }
};

// level and order decide which project is the top one, and parent links it into a path; parent may
// name a project that is not cached. Without a name the project gets one made from its id, as in
// "name of P1".
Project cachedProject(const std::string& id, const std::string& parent, int level, int order,
                      const std::string& name = "") {
    Project p;
    p.projectId = id;
    p.parentId = parent;
    p.level = level;
    p.order = order;
    p.name = name.empty() ? "name of " + id : name;
    p.enterpriseId = "E1";
    return p;
}


class ProjectLoader : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(7501));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
    }
    void TearDown() override {
        // The loader works on the platform's gateway, so it is let go before the platform stops,
        // and the cache is closed after both.
        loader_.reset();
        if (sim_) sim_->stop();
        DeviceTreeCacheDb::instance()->close();
    }
    void serve(json rules = json::array(), bool cloudLogin = false) {
        const json lists = halvo::test::platform::fourProjects();
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists, rules)) << sim_->error();
        // The login kind is copied into its callback and stays fixed for this loader, while
        // session_ is read at every call and can change during a request.
        loader_ = HalvoProjectLoader::create(
            sim_->gateway(), [cloudLogin] { return cloudLogin; }, [this] { return session_; });
        signals_ = std::make_unique<Signals>(*loader_);
    }
    // Keyed by project id, so of two projects with the same id the later one stays. The rows count
    // on the save replacing what was cached before: an empty list empties the cache.
    void cache(const std::vector<Project>& projects) {
        DeviceTreeCacheDb::Projects map;
        for (const Project& p : projects) map[p.projectId] = p;
        ASSERT_EQ(DeviceTreeCacheDb::instance()->saveProjects(map, false), 0);
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<HalvoProjectLoader> loader_;
    std::unique_ptr<Signals> signals_;
    std::string session_ = "session-1";
};

// Each answer is signalled with its code, but a change is signalled only if the id differs from
// the stored one and the project is cached. Going from P1 to P9, which is not cached, stores P9
// and signals just "set 0"; a refusal leaves P1 stored.
TEST_F(ProjectLoader, SetCurrentProjectStoresAndSignalsByWhatTheCacheAndTheStoreHold) {
    struct Row {
        const char* name;
        std::string stored;  // current id before the call
        std::string asked;
        json rules;
        Log expected;
        std::string storedAfter;
    };
    const std::vector<Row> rows = {
        {"a cached project becomes current", "P1", "P2", json::array(), {"changed P2", "set 0"}, "P2"},
        {"the project already current", "P2", "P2", json::array(), {"set 0"}, "P2"},
        {"a project the cache does not hold", "P1", "P9", json::array(), {"set 0"}, "P9"},
        {"refused by the platform", "P1", "P2",
         json::array({once(kSetCurrent, {{"reply", {{"error_code", -30001}}}})}), {"set -30001"}, "P1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(serve(row.rules));
        ASSERT_NO_FATAL_FAILURE(cache({cachedProject("P1", "", 1, 0), cachedProject("P2", "P1", 2, 0)}));
        ASSERT_EQ(setCurrentProjectId(row.stored), 0);
        loader_->setCurrentProject(row.asked);
        ASSERT_TRUE(signals_->waitSet());
        EXPECT_EQ(signals_->log, row.expected);
        EXPECT_EQ(getCurrentProjectId(), row.storedAfter);
        // The platform is new for each row, so the count covers this call alone. One request is
        // expected even when the project asked for is already current.
        const auto bodies = halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], (json{{"projectId", row.asked}}));
        signals_.reset();
        loader_.reset();
        sim_.reset();
    }
}

// The operator picks P1, then P2 before P1's answer has come: P1's late
// answer neither makes P1 current again nor is signalled.
TEST_F(ProjectLoader, TheAnswerOfAnEarlierChoiceUndoesNothing) {
    const std::string go = dir_.file("go");
    json first = once(kSetCurrent, {{"hold_until", go}});
    // Matched with its quotes, so the hold takes only the request that names P1, and the one for
    // P2 is answered at once.
    first["match"]["body_contains"] = "\"P1\"";
    ASSERT_NO_FATAL_FAILURE(serve(json::array({first})));
    ASSERT_NO_FATAL_FAILURE(cache({cachedProject("P1", "", 1, 0), cachedProject("P2", "", 1, 1)}));
    // Neither P1 nor P2 is current beforehand, so either answer, once applied, shows as a change.
    ASSERT_EQ(setCurrentProjectId("P3"), 0);
    halvo::test::LogCapture log;
    loader_->setCurrentProject("P1");
    // P1's request must have arrived before P2 is chosen, or there would be no earlier answer left
    // to come late.
    ASSERT_EQ(sim_->entriesOf(kSetCurrent, 1).size(), 1u);
    loader_->setCurrentProject("P2");
    ASSERT_TRUE(signals_->waitSet());
    ASSERT_EQ(signals_->log, (Log{"changed P2", "set 0"}));

    std::ofstream(go).put('1');
    std::string lines;
    // A third entry in log would be P1's answer getting through; the message says that it was
    // handled and dropped. Checking right after the file is written would prove nothing, as the
    // answer might still be on its way.
    ASSERT_TRUE(halvo::test::gui::waitUntil(
        [&] {
            lines += log.take();
            return signals_->log.size() > 2 ||
                   lines.find("answer of an earlier project choice dropped") != std::string::npos;
        },
        kDeadlineMs));
    EXPECT_EQ(signals_->log, (Log{"changed P2", "set 0"}));
    EXPECT_EQ(getCurrentProjectId(), "P2");
}

// The user logs out while his project choice or project load is on its way,
// and the next user logs in (the main window's loader outlives a logout):
// the late answer is his no more. It neither becomes the next user's
// current project in the next user's cache nor is signalled, so the next
// user's session is not led on to the project of the user before.
TEST_F(ProjectLoader, AnAnswerOfTheSessionBeforeIsNotTheNextUsersProject) {
    struct Row {
        const char* name;
        const char* path;
        json reply;  // what the held answer says
        std::function<void(HalvoProjectLoader&)> ask;
        const char* dropped;
    };
    // The two replies differ on purpose. The choice is answered with success, since a refused one
    // would store nothing anyway, and the load with an error, so that its end alone could change
    // the current project.
    const std::vector<Row> rows = {
        {"a project choice", kSetCurrent, {{"error_code", 0}},
         [](HalvoProjectLoader& l) { l.setCurrentProject("P1"); }, "project choice of an earlier session dropped"},
        // Its end would make the top cached project of the next user current.
        {"a project load", ProjectRegionTreeLoader::kRootProjectsPath, {{"error_code", -30001}},
         [](HalvoProjectLoader& l) { l.loadRootProjects(); }, "project load of an earlier session dropped"},
    };
    // Counts up with each database, so no two share a file or a key: the first row uses
    // before-7510.db, then go-7511 and next-7511.db, and the second row starts at before-7512.db.
    int key = 7510;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session_ = "session-1";
        DeviceTreeCacheDb::instance()->close();
        const std::string before = dir_.file(std::string("before-") + std::to_string(key) + ".db");
        kutil::sql::SQLiteEncrypted::setKey(before, halvo::test::makeDatabaseKey(key++));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(before), 0);
        ASSERT_NO_FATAL_FAILURE(cache({cachedProject("P1", "", 1, 0), cachedProject("P2", "P1", 2, 0)}));
        ASSERT_EQ(setCurrentProjectId("P2"), 0);
        const std::string go = dir_.file(std::string("go-") + std::to_string(key));
        ASSERT_NO_FATAL_FAILURE(serve(json::array({once(row.path, {{"reply", row.reply}, {"hold_until", go}})})));
        halvo::test::LogCapture log;
        row.ask(*loader_);
        // The request has to be out before the session changes, so that its answer belongs to
        // session-1.
        ASSERT_EQ(sim_->entriesOf(row.path, 1).size(), 1u);

        // The logout, then the next user's login with his own cache: one
        // project cached, none current yet.
        session_ = "session-2";
        DeviceTreeCacheDb::instance()->close();
        const std::string next = dir_.file(std::string("next-") + std::to_string(key) + ".db");
        kutil::sql::SQLiteEncrypted::setKey(next, halvo::test::makeDatabaseKey(key++));
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(next), 0);
        // Q1 is the bait for the late load: its fallback to the top cached project would make Q1
        // current and log "changed Q1". The late choice would store P1 instead, which this cache
        // does not hold.
        ASSERT_NO_FATAL_FAILURE(cache({cachedProject("Q1", "", 1, 0)}));
        ASSERT_EQ(setCurrentProjectId(""), 0);

        std::ofstream(go).put('1');
        std::string lines;
        // Any signal ends the wait as well, so an answer that gets through fails the next check
        // without waiting for the deadline.
        ASSERT_TRUE(halvo::test::gui::waitUntil(
            [&] {
                lines += log.take();
                return !signals_->log.empty() || lines.find(row.dropped) != std::string::npos;
            },
            kDeadlineMs));
        EXPECT_EQ(signals_->log, Log{});
        EXPECT_EQ(getCurrentProjectId(), "") << "the answer of the session before chose the next user's project";
        signals_.reset();
        loader_.reset();
        sim_.reset();
    }
}

// The change must come before the finish, so that a listener handling the end of the load already
// finds a valid current project. With P7 stored and P1 to P4 loaded, P7 is not cached, so P1 as
// the top project is stored and signalled, and then "finish 0" follows.
TEST_F(ProjectLoader, LoadEndingWithoutACachedCurrentProjectMakesTheTopOneCurrentFirst) {
    struct Row {
        const char* name;
        std::string stored;
        json rules;
        Log expected;
        std::string storedAfter;
        // Passed to setFallbackToTopProject() before the load starts; only the last row turns it
        // off.
        bool fallback = true;
    };
    const json refuseRoots = json::array(
        {once(ProjectRegionTreeLoader::kRootProjectsPath, {{"reply", {{"error_code", -30001}}}})});
    const std::vector<Row> rows = {
        {"no current project", "", json::array(), {"changed P1", "finish 0"}, "P1"},
        {"a current project the platform no longer has", "P7", json::array(), {"changed P1", "finish 0"}, "P1"},
        {"a current project that is cached", "P3", json::array(), {"finish 0"}, "P3"},
        // A failed load still picks from what the cache holds: here nothing.
        {"a failed load over an empty cache", "", refuseRoots, {"finish -30001"}, ""},
        // A loader that only shows projects for a choice leaves the stored one.
        {"no fallback: a vanished current project stays stored", "P7", json::array(), {"finish 0"}, "P7", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows have left their loaded projects in the cache. Without this the failed load
        // would find P1 there and make it current, instead of having nothing to choose from.
        ASSERT_NO_FATAL_FAILURE(cache({}));
        ASSERT_NO_FATAL_FAILURE(serve(row.rules));
        ASSERT_EQ(setCurrentProjectId(row.stored), 0);
        loader_->setFallbackToTopProject(row.fallback);
        loader_->loadRootProjects();
        ASSERT_TRUE(signals_->waitFinish());
        EXPECT_EQ(signals_->log, row.expected);
        EXPECT_EQ(getCurrentProjectId(), row.storedAfter);
        // The row without fallback loads the same projects, but its stored P7 is not among them,
        // so currentProjectExists() would not hold there.
        if (row.rules.empty() && row.fallback) {
            // Sorted first, because the order in which the batches bring the projects is not what
            // is checked here.
            std::vector<std::string> loaded = signals_->projects;
            std::sort(loaded.begin(), loaded.end());
            EXPECT_EQ(loaded, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
            EXPECT_EQ(HalvoProjectLoader::cachedProjects().size(), 4u);
            EXPECT_TRUE(HalvoProjectLoader::currentProjectExists());
        }
        signals_.reset();
        loader_.reset();
        sim_.reset();
    }
}

// P4 is the only cached project and so the top one. The load fails, yet P4 becomes current, and
// the finish still carries the platform's error.
TEST_F(ProjectLoader, FailedLoadFallsBackOnWhatTheCacheAlreadyHolds) {
    ASSERT_NO_FATAL_FAILURE(cache({cachedProject("P4", "", 1, 0)}));
    ASSERT_NO_FATAL_FAILURE(serve(json::array(
        {once(ProjectRegionTreeLoader::kRootProjectsPath, {{"reply", {{"error_code", -30001}}}})})));
    loader_->loadRootProjects();
    ASSERT_TRUE(signals_->waitFinish());
    EXPECT_EQ(signals_->log, (Log{"changed P4", "finish -30001"}));
    EXPECT_EQ(getCurrentProjectId(), "P4");
}

// After a public-cloud login the platform is asked for the project itself.
TEST_F(ProjectLoader, ReloadAsksForTheCurrentProjectOnlyWhenItIsCached) {
    ASSERT_NO_FATAL_FAILURE(serve(json::array(), true));
    ASSERT_NO_FATAL_FAILURE(cache({cachedProject("P2", "P1", 2, 0)}));
    // P9 is not cached, so the first reload must send nothing. The finish waited for below is that
    // of the second reload, for P2.
    ASSERT_EQ(setCurrentProjectId("P9"), 0);
    loader_->reloadCurrentProject();
    ASSERT_EQ(setCurrentProjectId("P2"), 0);
    loader_->reloadCurrentProject();
    ASSERT_TRUE(signals_->waitFinish());
    // Counted only after the load has ended, when a request of the first reload would show up as a
    // second body.
    const auto bodies = halvo::test::platform::bodiesOf(*sim_, ProjectRegionTreeLoader::kRootProjectsPath, 1);
    ASSERT_EQ(bodies.size(), 1u) << "only the cached current project is reloaded";
    EXPECT_EQ(bodies[0].value("projectId", ""), "P2");
}

// The projects of a load answered but not yet handed to the GUI thread when
// the next load starts (the chooser's tree has been cleared for it) belong
// to the load before: neither they nor its end reach the signals.
TEST_F(ProjectLoader, ProjectsOfTheLoadBeforeAreNotTakenForTheNextOnes) {
    const std::string go = dir_.file("go");
    // Renames the first project of the first load's root page only, so whatever bears the name
    // PGONE later must come from that load.
    json gone = once(ProjectRegionTreeLoader::kRootProjectsPath, {{"patch", {{"result.0.projectId", "PGONE"}}}});
    json held = once(ProjectRegionTreeLoader::kProjectChildrenPath, {{"hold_until", go}});
    // Holds the children request for PGONE and no other, which keeps the first load unfinished
    // while the second one runs to its end.
    held["match"]["body_contains"] = "PGONE";
    ASSERT_NO_FATAL_FAILURE(serve(json::array({gone, held})));
    // The second load brings P1 into the cache, so its end finds the current project there and
    // logs no change, just "finish 0".
    ASSERT_EQ(setCurrentProjectId("P1"), 0);
    loader_->loadRootProjects();
    // The children are asked after the page that names their project has
    // been handed on: that page is on its way to this thread, which has run
    // no event since.
    ASSERT_EQ(sim_->entriesOf(ProjectRegionTreeLoader::kProjectChildrenPath, 1).size(), 1u);
    // No event may run between the wait above and these two calls. Otherwise the first page would
    // reach the signals before the stop, and the case would no longer test a page caught on its
    // way.
    loader_->stopLoading();
    loader_->loadRootProjects();
    ASSERT_TRUE(signals_->waitFinish());
    // Released only now: the second load had to finish without the held reply of the first.
    std::ofstream(go).put('1');
    EXPECT_EQ(signals_->log, (Log{"finish 0"}));
    EXPECT_EQ(std::count(signals_->projects.begin(), signals_->projects.end(), "PGONE"), 0)
        << "the load before reached the list";
    // P1 counted once shows that the second load's page did arrive, and did not arrive twice.
    EXPECT_EQ(std::count(signals_->projects.begin(), signals_->projects.end(), "P1"), 1);
}

// The owner goes away while its load runs: a later load of another loader
// over the same platform ends, and nothing reached the first one's receiver.
TEST_F(ProjectLoader, NoSignalAfterTheLoaderIsGone) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_EQ(setCurrentProjectId(""), 0);
    // A load and a choice are both started and the loader is dropped right after, with no event
    // run on this thread in between. signals_ stays alive as the receiver, so a late signal would
    // be recorded.
    loader_->loadRootProjects();
    loader_->setCurrentProject("P1");
    loader_.reset();
    // A second loader on the same gateway gives the first one's replies time to come: its finished
    // load marks a point at which silence means something.
    auto other = HalvoProjectLoader::create(sim_->gateway(), [] { return false; });
    Signals otherSignals(*other);
    other->loadRootProjects();
    ASSERT_TRUE(otherSignals.waitFinish());
    halvo::test::platform::bodiesOf(*sim_, kSetCurrent, 1);
    // Let any late reply of the first loader cross to this thread.
    QCoreApplication::processEvents();
    EXPECT_TRUE(signals_->log.empty());
    EXPECT_TRUE(signals_->projects.empty());
}

// The top project is the one with the lowest level, then the lowest order, then the smallest id.
// Of A (level 2, order 0), B (1, 5) and C (1, 2) it is C: A loses on level despite its lower
// order, and B loses to C on order.
TEST(ProjectLoaderQueries, TopProjectAndPathFollowTheCachedRecords) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(path, halvo::test::makeDatabaseKey(7502));
    ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path), 0);
    struct Row {
        const char* name;
        std::vector<Project> projects;
        std::string current;
        std::string top;
        // From the root down to the current project. If that is not cached, the list holds a
        // single null QString rather than being empty.
        QStringList path;
        std::string parentOfCurrent;
        // The expected name of the current project; the underscore keeps it apart from the row's
        // label.
        QString name_;
    };
    const std::vector<Row> rows = {
        {"empty cache", {}, "", "", {QString()}, "", ""},
        {"current id not cached", {cachedProject("P1", "", 1, 0)}, "P5", "P1", {QString()}, "", ""},
        {"two roots of one level and order: the smaller id",
         {cachedProject("P8", "", 1, 0), cachedProject("P3", "", 1, 0)}, "P8", "P3", {"P8"}, "", "name of P8"},
        {"lowest level before lowest order",
         {cachedProject("A", "", 2, 0), cachedProject("B", "", 1, 5), cachedProject("C", "", 1, 2)}, "C", "C",
         {"C"}, "", "name of C"},
        {"a chain up to the root",
         {cachedProject("P1", "", 1, 0), cachedProject("P2", "P1", 2, 0),
          cachedProject("P3", "P2", 3, 0, "深圳")},
         "P3", "P1", {"P1", "P2", "P3"}, "P2", "深圳"},
        {"a chain broken by an uncached ancestor starts at the last cached one",
         {cachedProject("P2", "P1", 2, 0), cachedProject("P3", "P2", 3, 0)}, "P3", "P2", {"P1", "P2", "P3"}, "P2",
         "name of P3"},
        {"a parent loop ends at the id met twice",
         {cachedProject("L1", "L2", 1, 0), cachedProject("L2", "L3", 1, 1), cachedProject("L3", "L1", 1, 2)},
         "L1", "L1", {"L3", "L2", "L1"}, "L2", "name of L1"},
        {"a project that is its own parent", {cachedProject("S", "S", 1, 0)}, "S", "S", {"S"}, "S", "name of S"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceTreeCacheDb::Projects map;
        for (const Project& p : row.projects) map[p.projectId] = p;
        // The same database serves all rows, so each save has to replace the projects of the row
        // before; the size check at the end of the loop would notice leftovers.
        ASSERT_EQ(DeviceTreeCacheDb::instance()->saveProjects(map, false), 0);
        ASSERT_EQ(setCurrentProjectId(row.current), 0);
        EXPECT_EQ(HalvoProjectLoader::topProjectId(), row.top);
        // The path is built by following parent ids upward from the current project. A parent that
        // is not cached is still listed but ends the walk: P3 leads to P2 and then to P1, which
        // has no record, giving P1, P2, P3. An id met before also ends it, so L1, L2, L3 and back
        // to L1 gives L3, L2, L1 and no endless loop.
        EXPECT_EQ(HalvoProjectLoader::currentProjectPath(), row.path);
        EXPECT_EQ(HalvoProjectLoader::parentProjectId(row.current), row.parentOfCurrent);
        EXPECT_EQ(HalvoProjectLoader::currentProjectName(), row.name_);
        // Derived from the expected name, as cachedProject() gives each cached project one: no
        // name is expected exactly where the current project is not cached.
        EXPECT_EQ(HalvoProjectLoader::currentProjectExists(), !row.name_.isEmpty());
        EXPECT_EQ(HalvoProjectLoader::cachedProjects().size(), row.projects.size());
    }
    DeviceTreeCacheDb::instance()->close();
}

}  // namespace
