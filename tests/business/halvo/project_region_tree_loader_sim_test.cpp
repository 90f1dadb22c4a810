// The whole device-tree walk (enterprises, projects, regions, devices,
// storages) against the simulated platform serving a generated enterprise,
// in the modes of a version-1 and a version-2 server, with dev.db read back
// through the sqlcipher command line.

#include "business/halvo/project_region_tree_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_loader_v1.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/region_loader.h"
#include "business/halvo/storage_loader.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::bodiesOf;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using kbusiness::HalvoBusiness::deviceList::DeviceStoragePair;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV1;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using kbusiness::HalvoBusiness::deviceList::Region;
using kbusiness::HalvoBusiness::deviceList::RegionLoader;
using kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
using kbusiness::HalvoBusiness::deviceList::StorageLoader;
using kbusiness::HalvoBusiness::project::Project;
using nlohmann::json;
using Ids = std::set<std::string>;

constexpr const char* kEnterprises = "/korrin/resource/v1/getEnterpriseList";
constexpr const char* kRootProjects = ProjectRegionTreeLoader::kRootProjectsPath;
constexpr const char* kProjectChildren = ProjectRegionTreeLoader::kProjectChildrenPath;
constexpr const char* kRootRegions = RegionLoader::kRootRegionsPath;
constexpr const char* kRegionChildren = RegionLoader::kRegionChildrenPath;

// Everything a walk reported, in order, waited on with deadlines.
class Walk {
public:
    ProjectRegionTreeLoader::Callbacks callbacks() {
        ProjectRegionTreeLoader::Callbacks c;
        c.onFinish = [this](int code) { add([&] { finishes.push_back(code); }); };
        c.onProjects = [this](const std::vector<Project>& list) {
            add([&] {
                for (const Project& p : list) projects.push_back(p.projectId);
                order.push_back("projects");
            });
        };
        c.onRegions = [this](const std::vector<Region>& list) {
            add([&] {
                for (const Region& r : list) regions.push_back(r.regionId);
                order.push_back("regions");
            });
        };
        c.onMonitors = [this](const RegionMonitorsCallbackParams& p) {
            add([&] {
                for (const auto& [region, monitors] : p.monitorsByRegion) {
                    for (const auto& m : monitors) monitors_.insert(m.deviceId + "/" + std::to_string(m.channelIndex));
                }
                order.push_back("monitors");
            });
        };
        c.onStorage = [this](const std::vector<DeviceStoragePair>& pairs) {
            add([&] {
                for (const auto& pair : pairs) storages.insert(pair.deviceId);
                order.push_back("storage");
            });
        };
        return c;
    }
    bool waitFinish() { return waitFinishes(1, std::chrono::seconds(120)); }
    bool waitFinishes(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return finishes.size() >= count; });
    }
    // Whether any callback came within `timeout`: a cancelled walk stays silent.
    bool waitAnything(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return !finishes.empty() || !order.empty(); });
    }
    // Read after waitFinish: the walk has ended, nothing writes any more.
    std::vector<int> finishes;
    std::vector<std::string> projects;
    std::vector<std::string> regions;
    std::set<std::string> monitors_;
    Ids storages;
    std::vector<std::string> order;

private:
    template <class F>
    void add(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f();
        cond_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cond_;
};

Ids idsOf(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The lists' first camera filed directly under `region`; null when none is.
json cameraOf(const json& lists, const std::string& region) {
    for (const json& d : lists["devices"]) {
        if (d["deviceType"] == "IPC" && d["regionId"] == region) return d;
    }
    return json();
}

// Adds a region of `project` (the lists' first project when empty) below
// `parent` (a root region when empty), with a camera of its own ("DEV" and
// the region's id), made from a camera of R0001. False when the lists have
// no such camera.
bool addRegionWithCamera(json& lists, const std::string& region, const std::string& parent,
                         std::string project = std::string()) {
    json camera = cameraOf(lists, "R0001");
    if (camera.is_null()) return false;
    if (project.empty()) project = lists["projects"][0]["projectId"].get<std::string>();
    lists["regions"].push_back(
        {{"regionId", region}, {"parentId", parent}, {"projectId", project}, {"regionName", region}});
    camera["deviceIndex"] = "DEV" + region;
    camera["regionId"] = region;
    camera["projectId"] = project;
    lists["devices"].push_back(camera);
    return true;
}

// `text` as an SQL string literal.
std::string sqlText(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

class TreeWalk : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("dev.db");
        key_ = halvo::test::makeDatabaseKey(4201);
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        HalvoProtocolSpec::instance().reset();
    }
    void TearDown() override {
        DeviceTreeCacheDb::instance()->close();
        HalvoProtocolSpec::instance().reset();
    }
    // The small generated enterprise (or `lists`) on a version-1 server, or
    // version 2 when `v2`.
    void serve(bool v2, json rules = json::array(), json lists = nullptr) {
        lists_ = lists.is_null() ? halvo::test::platform::generatedDeviceLists("small") : lists;
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        if (v2) {
            rules.push_back(once(HalvoProtocolSpec::kModuleSpecPath,
                                 {{"reply", {{"error_code", 0}, {"result", {{"version", 2}}}}}}));
        }
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(*sim_, lists_, rules)) << sim_->error();
        if (v2) {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            HalvoProtocolSpec::instance().getModuleSpec(
                [&](int) {
                    std::lock_guard<std::mutex> lock(m);
                    done = true;
                    cv.notify_all();
                },
                sim_->gateway());
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
            ASSERT_TRUE(HalvoProtocolSpec::instance().isVersion2());
        }
    }
    std::shared_ptr<ProjectRegionTreeLoader> loader(Walk& walk, bool fullTree = true) {
        return std::make_shared<ProjectRegionTreeLoader>(walk.callbacks(), fullTree, true, sim_->gateway());
    }
    // dev.db filled by two walks from the root without the cache: the
    // projects and regions first, then the whole tree.
    void fillFromRoot() {
        for (const bool fullTree : {false, true}) {
            Walk fill;
            auto l = loader(fill, fullTree);
            l->start("", "", false, true, false);
            ASSERT_TRUE(fill.waitFinish());
            ASSERT_EQ(fill.finishes, std::vector<int>{0});
        }
    }
    std::string sql(const std::string& statement) { return halvo::test::sqlcipher(path_, statement, key_).out; }
    Ids scenarioIds(const char* list, const char* member) {
        Ids ids;
        for (const json& x : lists_[list]) ids.insert(x[member].get<std::string>());
        return ids;
    }
    // The IDs of a table's rows.
    Ids rowIds(const std::string& table) {
        Ids ids;
        std::istringstream lines(sql("SELECT ID FROM " + table + ";"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) ids.insert(line);
        }
        return ids;
    }
    size_t requests(const std::string& path) { return sim_->loggedEntriesOf(path).size(); }
    // The requests on `path` whose body holds `text`.
    size_t requests(const std::string& path, const std::string& text) {
        size_t count = 0;
        for (const json& e : sim_->loggedEntriesOf(path)) {
            if (e.value("body", "").find(text) != std::string::npos) ++count;
        }
        return count;
    }
    // Asks the enterprise list once more and waits for its answer. Held back
    // by the same rule as the walk's own, it is answered after them, so a
    // walk's answer has been handled by then.
    bool enterpriseListAnsweredAgain() {
        struct State {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto state = std::make_shared<State>();
        kbusiness::HalvoBusiness::enterprise::getEnterpriseList(
            [state](int, const std::vector<kbusiness::HalvoBusiness::enterprise::Enterprise>&) {
                std::lock_guard<std::mutex> lock(state->m);
                state->done = true;
                state->cv.notify_all();
            },
            sim_->gateway());
        std::unique_lock<std::mutex> lock(state->m);
        return state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->done; });
    }
    // A rule for the `skip`+1-th request on `path` whose body holds `text`.
    static json nth(const std::string& path, const std::string& text, int skip, json rule) {
        rule["match"] = {{"path", path}, {"body_contains", text}};
        rule["skip"] = skip;
        rule["times"] = 1;
        return rule;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_;
    std::unique_ptr<PlatformSim> sim_ = std::make_unique<PlatformSim>();
    json lists_;
};

TEST_F(TreeWalk, Version1WalkAsksEveryRegionForItsDevicesAndRewritesTheTables) {
    ASSERT_NO_FATAL_FAILURE(serve(false));
    Walk walk;
    auto l = loader(walk);
    EXPECT_EQ(l->start("", "E0001", false, true, false), 0);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(idsOf(walk.projects), scenarioIds("projects", "projectId"));
    EXPECT_EQ(idsOf(walk.regions), scenarioIds("regions", "regionId"));
    EXPECT_EQ(bodiesOf(*sim_, kRootProjects, 1).at(0), (json{{"projectId", ""}}));
    EXPECT_EQ(bodiesOf(*sim_, kRootRegions, 1).at(0), (json{{"projectId", "P0001"}, {"sysType", "0"}}));
    // One device request per region, each region once.
    Ids asked;
    for (const json& b : bodiesOf(*sim_, MonitorLoaderV1::kPath, 4)) asked.insert(b.value("regionId", ""));
    EXPECT_EQ(asked, scenarioIds("regions", "regionId"));
    EXPECT_EQ(requests(MonitorLoaderV1::kPath), 4u);
    EXPECT_FALSE(walk.monitors_.empty());
    EXPECT_EQ(sql("SELECT group_concat(ID) FROM DevTreeProjects;"), "P0001\n");
    EXPECT_EQ(sql("SELECT count(*) FROM Regions;"), "4\n");
    EXPECT_NE(sql("SELECT count(*) FROM Monitors;"), "0\n");
    // The root region has children, asked once with its id.
    EXPECT_EQ(bodiesOf(*sim_, kRegionChildren, 1).at(0), (json{{"regionId", "R0001"}}));
    EXPECT_EQ(requests(kRegionChildren), 1u);
    // Shallower levels first (the enterprise was given, so its list is not
    // asked): the root projects, the project's root regions, then the root
    // region's children.
    std::vector<std::string> levels;
    for (const json& e : sim_->loggedEntriesOf("")) {
        const std::string path = e.value("path", "");
        if ((path == kRootProjects || path == kRootRegions || path == kRegionChildren) &&
            (levels.empty() || levels.back() != path)) {
            levels.push_back(path);
        }
    }
    EXPECT_EQ(levels, (std::vector<std::string>{kRootProjects, kRootRegions, kRegionChildren}));
}

TEST_F(TreeWalk, Version2CacheServesAnUnchangedTreeWithoutAskingAgain) {
    ASSERT_NO_FATAL_FAILURE(serve(true));
    Walk first;
    auto l = loader(first);
    l->start("", "", false, true, true);
    ASSERT_TRUE(first.waitFinish());
    ASSERT_EQ(first.finishes, std::vector<int>{0});
    EXPECT_EQ(DeviceTreeCacheDb::instance()->getValue(DeviceTreeCacheDb::kCurrentEnterpriseIdKey), "E0001");
    EXPECT_EQ(idsOf(first.regions), scenarioIds("regions", "regionId"));
    EXPECT_EQ(requests(MonitorLoaderV1::kPath), 0u) << "paged lists on version 2";
    EXPECT_GE(requests(MonitorLoaderV2::kAuthorizedPath), 1u);

    const size_t regionsAsked = requests(kRootRegions) + requests(kRegionChildren);
    const size_t devicesAsked = requests(MonitorLoaderV2::kAuthorizedPath);
    Walk second;
    auto again = loader(second);
    again->start("", "", false, true, true);
    ASSERT_TRUE(second.waitFinish());
    EXPECT_EQ(second.finishes, std::vector<int>{0});
    EXPECT_EQ(requests(kRootRegions) + requests(kRegionChildren), regionsAsked);
    EXPECT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), devicesAsked);
    EXPECT_EQ(requests(kEnterprises), 2u);
    EXPECT_EQ(requests(kRootProjects), 2u);
    EXPECT_EQ(idsOf(second.projects), idsOf(first.projects));
    EXPECT_EQ(idsOf(second.regions), idsOf(first.regions));
    EXPECT_EQ(second.monitors_, first.monitors_);
    ASSERT_FALSE(second.order.empty());
    EXPECT_EQ(second.order.front(), "projects");
}

// An unchanged project on a cached walk brings its whole cached subtree in
// one report, depth first (A2's child before its sibling B2), and costs no
// children request.
TEST_F(TreeWalk, Version2CacheReportsTheSubProjectsOfAnUnchangedProjectAtOnceDepthFirst) {
    json lists = {{"enterprises", {{{"enterpriseId", "E1"}, {"enterpriseName", "A"}, {"projects", {"A1"}}}}},
                  {"projects",
                   {{{"projectId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "A2"}, {"parentId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "B2"}, {"parentId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "A3"}, {"parentId", "A2"}, {"enterpriseId", "E1"}}}},
                  {"regions", json::array()}};
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    {
        Walk fill;
        auto l = loader(fill, false);
        l->start("", "", false, true, true);
        ASSERT_TRUE(fill.waitFinish());
        ASSERT_EQ(fill.finishes, std::vector<int>{0});
        ASSERT_EQ(idsOf(fill.projects), (Ids{"A1", "A2", "A3", "B2"}));
    }
    const size_t childrenAsked = requests(kProjectChildren);
    Walk walk;
    auto l = loader(walk, false);
    l->start("", "", false, true, true);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(walk.projects, (std::vector<std::string>{"A1", "A2", "A3", "B2"}));
    EXPECT_EQ(walk.order, (std::vector<std::string>{"projects", "projects"})) << "the root, then its subtree at once";
    EXPECT_EQ(requests(kProjectChildren), childrenAsked);
}

// A project or region that the platform sends without "updateTime" (read
// as -1) says nothing of its subtree: it is asked again on every walk, also
// when the cache holds it.
TEST_F(TreeWalk, Version2CacheNeverServesANodeWithoutUpdateTime) {
    json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded());
    for (json& p : lists["projects"]) p["updateTime"] = "";
    for (json& r : lists["regions"]) r["updateTime"] = "";
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    Walk first;
    auto l = loader(first);
    l->start("", "", false, true, true);
    ASSERT_TRUE(first.waitFinish());
    ASSERT_EQ(first.finishes, std::vector<int>{0});
    const size_t regionsAsked = requests(kRootRegions) + requests(kRegionChildren);
    const size_t devicesAsked = requests(MonitorLoaderV2::kAuthorizedPath);
    ASSERT_GT(regionsAsked, 1u);
    ASSERT_GE(devicesAsked, 1u);

    Walk second;
    auto again = loader(second);
    again->start("", "", false, true, true);
    ASSERT_TRUE(second.waitFinish());
    EXPECT_EQ(second.finishes, std::vector<int>{0});
    EXPECT_EQ(requests(kRootRegions) + requests(kRegionChildren), 2 * regionsAsked);
    EXPECT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), 2 * devicesAsked);
    EXPECT_EQ(idsOf(second.regions), idsOf(first.regions));
    EXPECT_EQ(second.monitors_, first.monitors_);
}

// A subtree that changed on the platform (its "updateTime" raised along
// its ancestors) is asked again on the next cached walk, and nothing else.
TEST_F(TreeWalk, Version2CacheAsksAgainOnlyTheBranchThatChanged) {
    if (!halvo::test::haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(serve(true));
    Walk first;
    auto l = loader(first);
    l->start("", "", false, true, true);
    ASSERT_TRUE(first.waitFinish());
    ASSERT_EQ(first.finishes, std::vector<int>{0});
    // The scenario's first region with a parent: a leaf under the root.
    std::string changed;
    for (const json& r : lists_["regions"]) {
        if (!r.value("parentId", "").empty()) {
            changed = r["regionId"].get<std::string>();
            break;
        }
    }
    ASSERT_FALSE(changed.empty());
    const halvo::test::CommandResult posted = halvo::test::runCommand(
        {"curl", "-sk", "-X", "POST", "https://127.0.0.1:" + std::to_string(sim_->port()) + "/__sim/mutate", "-H",
         "Content-Type: application/json", "-d",
         json{{"kind", "region"}, {"id", changed}, {"updateTime", "99999"}}.dump()});
    ASSERT_EQ(posted.exitCode, 0);
    ASSERT_NE(posted.out.find("true"), std::string::npos) << posted.out;

    const size_t rootsAsked = requests(kRootRegions);
    const size_t childrenAsked = requests(kRegionChildren);
    const size_t devicesAsked = requests(MonitorLoaderV2::kAuthorizedPath);
    Walk second;
    auto again = loader(second);
    again->start("", "", false, true, true);
    ASSERT_TRUE(second.waitFinish());
    EXPECT_EQ(second.finishes, std::vector<int>{0});
    // The changed region's ancestors are asked again for their children...
    EXPECT_EQ(requests(kRootRegions), rootsAsked + 1);
    EXPECT_EQ(requests(kRegionChildren), childrenAsked + 1);
    // ...and only the changed region for its devices.
    const std::vector<json> devices = sim_->loggedEntriesOf(MonitorLoaderV2::kAuthorizedPath);
    ASSERT_GT(devices.size(), devicesAsked);
    for (size_t i = devicesAsked; i < devices.size(); ++i)
        EXPECT_NE(devices[i].dump().find(changed), std::string::npos) << devices[i].dump();
    EXPECT_EQ(idsOf(second.regions), idsOf(first.regions));
    EXPECT_EQ(second.monitors_, first.monitors_);
}

// A row of dev.db this build cannot read (left by another version, or
// spoilt) leaves the branch it was filed in short: the next cached walk
// asks that branch again, or the whole tree when the row does not tell
// where it was filed or the table cannot be read, and shows it whole. Its
// save then writes the row back readable, so the walk after it is served
// from the cache again. The project holds a second root region, RX01,
// with a camera of its own.
TEST_F(TreeWalk, ABranchWithAnUnreadableCacheRowIsAskedAgain) {
    json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded());
    ASSERT_TRUE(addRegionWithCamera(lists, "RX01", ""));
    const std::string subRegionCamera = cameraOf(lists, "R0002").value("deviceIndex", "");
    ASSERT_FALSE(subRegionCamera.empty());
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    const auto anotherKind = [](const std::string& data) {
        json row = json::parse(data);
        row["monitor"]["isOnline"] = 1;
        return row.dump();
    };
    const struct {
        const char* name;
        const char* table;
        std::string id;
        // The row's new Data from its old; null: the table is dropped.
        std::function<std::string(const std::string&)> spoil;
        Ids asked;  // the root regions asked for their devices again
    } rows[] = {
        {"a device's Data not JSON", "Monitors", "DEVRX01", [](const std::string&) { return "x"; },
         {"R0001", "RX01"}},
        {"a device member of another kind", "Monitors", "DEVRX01", anotherKind, {"RX01"}},
        {"a device of a sub-region with a member of another kind", "Monitors", subRegionCamera, anotherKind, {"R0001"}},
        {"a region's Data not JSON", "Regions", "R0002", [](const std::string&) { return "x"; },
         {"R0001", "RX01"}},
        {"the device table gone", "Monitors", "", nullptr, {"R0001", "RX01"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The open makes the tables a row before dropped.
        ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path_), 0);
        Walk first;
        auto l = loader(first);
        l->start("", "", false, true, false);
        ASSERT_TRUE(first.waitFinish());
        ASSERT_EQ(first.finishes, std::vector<int>{0});
        ASSERT_EQ(idsOf(first.regions), scenarioIds("regions", "regionId"));
        if (row.spoil) {
            const std::string where = std::string(" FROM ") + row.table + " WHERE ID = " + sqlText(row.id) + ";";
            std::string data = sql("SELECT Data" + where);
            ASSERT_FALSE(data.empty());
            data.pop_back();  // the line's end
            sql(std::string("UPDATE ") + row.table + " SET Data = " + sqlText(row.spoil(data)) +
                " WHERE ID = " + sqlText(row.id) + ";");
            ASSERT_EQ(sql("SELECT Data" + where), row.spoil(data) + "\n");
        } else {
            sql(std::string("DROP TABLE ") + row.table + ";");
        }
        std::map<std::string, size_t> devicesAsked;
        for (const char* root : {"R0001", "RX01"}) {
            devicesAsked[root] = requests(MonitorLoaderV2::kAuthorizedPath, std::string("\"") + root + "\"");
        }

        Walk second;
        auto again = loader(second);
        again->start("", "", false, true, true);
        ASSERT_TRUE(second.waitFinish());
        EXPECT_EQ(second.finishes, std::vector<int>{0});
        EXPECT_EQ(idsOf(second.regions), idsOf(first.regions));
        EXPECT_EQ(second.monitors_, first.monitors_);
        for (const auto& [root, before] : devicesAsked) {
            const size_t now = requests(MonitorLoaderV2::kAuthorizedPath, "\"" + root + "\"");
            EXPECT_EQ(now > before, row.asked.count(root) > 0) << root << " asked " << now - before << " times";
        }
        if (!row.spoil) continue;
        EXPECT_EQ(rowIds(row.table).count(row.id), 1u) << "the row written back";

        const size_t askedBefore = requests(MonitorLoaderV2::kAuthorizedPath);
        Walk third;
        auto cached = loader(third);
        cached->start("", "", false, true, true);
        ASSERT_TRUE(third.waitFinish());
        EXPECT_EQ(third.finishes, std::vector<int>{0});
        EXPECT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), askedBefore) << "all served from the cache";
        EXPECT_EQ(third.monitors_, first.monitors_);
    }
}

TEST_F(TreeWalk, StartRows) {
    json lists = {{"enterprises", {{{"enterpriseId", "E1"}, {"enterpriseName", "A"}, {"projects", {"A1"}}}}},
                  {"projects",
                   {{{"projectId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "A2"}, {"parentId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "A3"}, {"parentId", "A2"}, {"enterpriseId", "E1"}}}},
                  {"regions", json::array()}};
    ASSERT_NO_FATAL_FAILURE(serve(false, json::array(), lists));
    {
        Walk fill;
        auto l = loader(fill, false);
        l->start("", "E1", false, true, false);
        ASSERT_TRUE(fill.waitFinish());
        EXPECT_EQ(fill.finishes, std::vector<int>{0});
        EXPECT_EQ(fill.projects, (std::vector<std::string>{"A1", "A2", "A3"})) << "level by level";
    }
    const struct {
        const char* name;
        std::string projectId;
        int finish;
        std::vector<std::string> reported;
        const char* path;
        json body;
    } rows[] = {
        {"a level-3 project asks its parent's children", "A3", 0, {"A3"}, kProjectChildren, {{"projectId", "A2"}}},
        {"a level-1 project on version 1 sends null", "A1", 0, {"A1", "A2", "A3"}, kRootProjects, nullptr},
        {"a project not cached cannot start", "nowhere", -1, {}, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = row.path ? requests(row.path) : 0;
        Walk walk;
        auto l = loader(walk, false);
        l->start(row.projectId, "E1", false, false, false);
        ASSERT_TRUE(walk.waitFinish());
        EXPECT_EQ(walk.finishes, std::vector<int>{row.finish});
        EXPECT_EQ(walk.projects, row.reported);
        if (row.path) {
            const auto entries = sim_->entriesOf(row.path, before + 1);
            ASSERT_GT(entries.size(), before);
            EXPECT_EQ(json::parse(entries[before].value("body", ""), nullptr, false), row.body);
        }
    }
}

// After a public-cloud login the walk from the root asks for the given
// project itself; a project without children, in a walk of projects only,
// ends its branch without a further request.
TEST_F(TreeWalk, ACloudLoginWalkAsksForTheGivenRootAndStopsAtALeaf) {
    json lists = {{"enterprises", {{{"enterpriseId", "E1"}, {"enterpriseName", "A"}, {"projects", {"A1", "B1"}}}}},
                  {"projects",
                   {{{"projectId", "A1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "B1"}, {"enterpriseId", "E1"}},
                    {{"projectId", "A2"}, {"parentId", "A1"}, {"enterpriseId", "E1"}}}},
                  {"regions", json::array()}};
    ASSERT_NO_FATAL_FAILURE(serve(false, json::array(), lists));
    Walk walk;
    auto l = loader(walk, false);
    EXPECT_EQ(l->start("A1", "E1", true, true, false), 0);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(walk.projects, (std::vector<std::string>{"A1", "A2"}));
    const auto roots = bodiesOf(*sim_, kRootProjects, 1);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], (json{{"projectId", "A1"}}));
    const auto children = bodiesOf(*sim_, kProjectChildren, 1);
    ASSERT_EQ(children.size(), 1u) << "the leaf A2 is not asked for children";
    EXPECT_EQ(children[0], (json{{"projectId", "A1"}}));
    EXPECT_EQ(requests(kProjectChildren), 1u);
    EXPECT_EQ(requests(kRootRegions), 0u) << "a walk of projects only";
    EXPECT_EQ(requests(kEnterprises), 0u);
}

TEST_F(TreeWalk, AnEnterpriseWithoutRootProjectCannotStart) {
    json lists = {{"enterprises", {{{"enterpriseId", "E1"}}}}, {"projects", json::array()}, {"regions", json::array()}};
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    Walk walk;
    auto l = loader(walk);
    l->start("", "", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{-1});
    EXPECT_EQ(requests(kRootProjects), 0u);
}

// A region whose children point back at it: asked once, and the walk ends.
TEST_F(TreeWalk, ARegionLoopEnds) {
    json loop = {{"match", {{"path", kRegionChildren}}},
                 {"reply",
                  {{"error_code", 0},
                   {"result", {{{"regionId", "R0001"}, {"hasChildren", 1}, {"updateTime", "1"}}}}}}};
    ASSERT_NO_FATAL_FAILURE(serve(false, json::array({loop})));
    Walk walk;
    auto l = loader(walk);
    l->start("", "E0001", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_LE(requests(kRegionChildren), 2u);
}

// A failed or unreadable request ends the walk with its code; the tables
// keep the rows of what was not loaded again.
TEST_F(TreeWalk, FailuresAreReportedAndMergedNotReplaced) {
    ASSERT_NO_FATAL_FAILURE(serve(false));
    {
        Walk walk;
        auto l = loader(walk);
        l->start("", "E0001", false, true, false);
        ASSERT_TRUE(walk.waitFinish());
        ASSERT_EQ(walk.finishes, std::vector<int>{0});
    }
    ASSERT_EQ(sql("SELECT count(*) FROM Regions;"), "4\n");
    const std::string monitorsBefore = sql("SELECT count(*) FROM Monitors;");
    const struct {
        const char* name;
        json rule;
        int code;
    } rows[] = {
        {"wrong-typed result", {{"reply", {{"error_code", 0}, {"result", "x"}}}}, kCloudReplyUnreadable},
        {"platform refusal", {{"reply", {{"error_code", -30001}}}}, -30001},
        {"reply dropped mid-walk", {{"fault", "drop"}}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(false, json::array({once(kRootRegions, row.rule)})));
        Walk walk;
        auto l = loader(walk);
        l->start("", "E0001", false, true, false);
        ASSERT_TRUE(walk.waitFinish());
        ASSERT_EQ(walk.finishes.size(), 1u);
        if (row.code == 1) {
            EXPECT_LT(walk.finishes[0], 0) << "the transport's code";
        } else {
            EXPECT_EQ(walk.finishes[0], row.code);
        }
        EXPECT_EQ(walk.projects, std::vector<std::string>{"P0001"});
        EXPECT_EQ(sql("SELECT count(*) FROM Regions;"), "4\n") << "regions not reloaded keep their rows";
        EXPECT_EQ(sql("SELECT count(*) FROM Monitors;"), monitorsBefore);
    }
}

// A branch that a failed walk took from the platform is asked again by the
// next cached walk, however short it stopped, so that walk reports the
// whole tree; a branch the failed walk served from the cache is served from
// it again. Since the cache was filled, the platform has given P0001 its
// region tree and devices (raising its "updateTime"): a P0001 served from
// the cache would show them missing or cut.
TEST_F(TreeWalk, ABranchAFailedWalkFetchedIsAskedAgainByTheNextCachedWalk) {
    json grown = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(grown.is_discarded());
    ASSERT_EQ(grown["projects"].size(), 1u);
    grown["projects"][0]["updateTime"] = "2";
    grown["projects"].push_back({{"projectId", "P0002"}, {"parentId", "P0001"}, {"enterpriseId", "E0001"}});
    grown["regions"].push_back(
        {{"regionId", "RB001"}, {"parentId", ""}, {"projectId", "P0002"}, {"regionName", "Region B"}});
    json filled = grown;
    filled["projects"][0]["updateTime"] = "1";
    filled["regions"] = json::array({grown["regions"].back()});
    filled["devices"] = json::array();
    const struct {
        const char* name;
        json rule;
    } rows[] = {
        {"the project's root regions dropped", nth(kRootRegions, "\"P0001\"", 0, {{"fault", "drop"}})},
        {"the root region's second device page refused",
         nth(MonitorLoaderV2::kAuthorizedPath, "\"R0001\"", 1, {{"error_code", -30001}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), filled));
        {
            Walk fill;
            auto l = loader(fill);
            l->start("", "", false, true, false);
            ASSERT_TRUE(fill.waitFinish());
            ASSERT_EQ(fill.finishes, std::vector<int>{0});
        }
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array({row.rule}), grown));
        Walk failed;
        auto l = loader(failed);
        l->start("", "", false, true, true);
        ASSERT_TRUE(failed.waitFinish());
        ASSERT_EQ(failed.finishes.size(), 1u);
        EXPECT_LT(failed.finishes[0], 0);
        const size_t rootRegionsAsked = requests(kRootRegions, "\"P0001\"");
        const size_t devicesAsked = requests(MonitorLoaderV2::kAuthorizedPath, "\"R0001\"");

        Walk again;
        auto next = loader(again);
        next->start("", "", false, true, true);
        ASSERT_TRUE(again.waitFinish());
        EXPECT_EQ(again.finishes, std::vector<int>{0});
        EXPECT_EQ(requests(kRootRegions, "\"P0001\""), rootRegionsAsked + 1) << "the failed branch asked again";
        EXPECT_GT(requests(MonitorLoaderV2::kAuthorizedPath, "\"R0001\""), devicesAsked);
        EXPECT_EQ(requests(kRootRegions, "\"P0002\""), 0u) << "the cached branch served from the cache twice";
        EXPECT_EQ(idsOf(again.regions), scenarioIds("regions", "regionId"));

        // What the platform holds, all asked for.
        Walk whole;
        auto uncached = loader(whole);
        uncached->start("", "", false, true, false);
        ASSERT_TRUE(whole.waitFinish());
        ASSERT_EQ(whole.finishes, std::vector<int>{0});
        EXPECT_FALSE(whole.monitors_.empty());
        EXPECT_EQ(again.monitors_, whole.monitors_);
    }
}

// A branch the platform changed, walked again from its project (with the
// cache or without), is replaced in dev.db by what that walk fetched: a
// camera, a sub-region or a root region the platform no longer holds is
// gone from the tables (a region with everything below it), and so from
// the next walk served from the cache, while the root region that walk
// served from the cache keeps its camera's row as it was. A root region
// left without any camera the user may see keeps no row below it, as a
// walk from the root shows nothing there. The oracle is a whole walk of the
// changed platform without the cache.
TEST_F(TreeWalk, AProjectWalkReplacesTheRowsOfWhatItFetchedAgain) {
    json before = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(before.is_discarded());
    ASSERT_EQ(before["projects"].size(), 1u);
    const std::string project = before["projects"][0]["projectId"].get<std::string>();
    // Two more root regions of the project, the second with a region below
    // it, and a camera of its own in each.
    const std::pair<const char*, const char*> added[] = {{"RX01", ""}, {"RY01", ""}, {"RY02", "RY01"}};
    for (const auto& [region, parent] : added) ASSERT_TRUE(addRegionWithCamera(before, region, parent));
    // Drops the devices `pick` chooses (a recorder with its channels); their ids.
    const auto dropDevices = [](json& lists, const std::function<bool(const json&)>& pick) {
        Ids ids;
        json kept = json::array();
        for (const json& d : lists["devices"]) {
            if (!pick(d)) {
                kept.push_back(d);
                continue;
            }
            ids.insert(d["deviceIndex"].get<std::string>());
        }
        lists["devices"] = kept;
        return ids;
    };
    const auto dropCamera = [&](json& lists, const std::string& region) {
        const std::string id = cameraOf(lists, region).value("deviceIndex", "");
        return dropDevices(lists, [&](const json& d) { return d["deviceIndex"] == id; });
    };
    const auto dropRegion = [&](json& lists, const std::string& region) {
        json kept = json::array();
        for (const json& r : lists["regions"]) {
            if (r["regionId"] != region) kept.push_back(r);
        }
        lists["regions"] = kept;
        return dropDevices(lists, [&](const json& d) { return d["regionId"] == region; });
    };
    const auto dropRootRegion = [&](json& l) {
        Ids ids = dropRegion(l, "RY01");
        ids.merge(dropRegion(l, "RY02"));
        return ids;
    };
    // Every device of R0001's subtree, its regions kept: R0001's first
    // device page comes back empty, so its children are not asked.
    const auto dropBelowRoot = [&](json& l) {
        Ids subtree = {"R0001"};
        for (size_t size = 0; size != subtree.size();) {
            size = subtree.size();
            for (const json& r : l["regions"]) {
                if (subtree.count(r.value("parentId", ""))) subtree.insert(r["regionId"].get<std::string>());
            }
        }
        return dropDevices(l, [&](const json& d) { return subtree.count(d["regionId"].get<std::string>()) > 0; });
    };
    const struct {
        const char* name;
        bool useCache;  // the project walk's
        // The regions whose "updateTime" the change raises, with the project's.
        std::vector<std::string> raised;
        std::function<Ids(json&)> change;  // gives the ids it removed
        // The regions the platform keeps that no walk shows any more.
        Ids hidden = {};
    } rows[] = {
        {"a camera of the root region", true, {"R0001"}, [&](json& l) { return dropCamera(l, "R0001"); }},
        {"a camera of the root region, walked without the cache", false, {"R0001"},
         [&](json& l) { return dropCamera(l, "R0001"); }},
        {"a camera of a sub-region", true, {"R0001", "R0002"}, [&](json& l) { return dropCamera(l, "R0002"); }},
        {"a sub-region with its devices", true, {"R0001"}, [&](json& l) { return dropRegion(l, "R0003"); }},
        {"a sub-region with its devices, walked without the cache", false, {"R0001"},
         [&](json& l) { return dropRegion(l, "R0003"); }},
        {"a root region with the region below it", true, {}, dropRootRegion},
        {"a root region with the region below it, walked without the cache", false, {}, dropRootRegion},
        {"every camera below the root region", true, {"R0001"}, dropBelowRoot, {"R0002", "R0003", "R0004"}},
        {"every camera below the root region, walked without the cache", false, {"R0001"}, dropBelowRoot,
         {"R0002", "R0003", "R0004"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json after = before;
        const Ids removed = row.change(after);
        ASSERT_FALSE(removed.empty());
        after["projects"][0]["updateTime"] = "2";
        for (json& r : after["regions"]) {
            const std::string id = r["regionId"].get<std::string>();
            if (std::find(row.raised.begin(), row.raised.end(), id) != row.raised.end()) r["updateTime"] = "2";
        }

        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), before));
        ASSERT_NO_FATAL_FAILURE(fillFromRoot());
        const Ids filled = rowIds("Monitors");
        for (const std::string& id : removed) ASSERT_EQ(filled.count(id), 1u) << id;
        const std::string otherCamera = sql("SELECT Data FROM Monitors WHERE ID = 'DEVRX01';");
        ASSERT_NE(otherCamera, "");

        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), after));
        {
            Walk fetched;
            auto l = loader(fetched);
            l->start(project, "", false, false, row.useCache);
            ASSERT_TRUE(fetched.waitFinish());
            ASSERT_EQ(fetched.finishes, std::vector<int>{0});
        }
        const Ids saved = rowIds("Monitors");
        for (const std::string& id : removed) EXPECT_EQ(saved.count(id), 0u) << id << " kept in dev.db";
        EXPECT_EQ(sql("SELECT Data FROM Monitors WHERE ID = 'DEVRX01';"), otherCamera)
            << "the camera of a root region not fetched again";

        const size_t devicesAsked = requests(MonitorLoaderV2::kAuthorizedPath);
        Walk cached;
        auto l = loader(cached);
        l->start(project, "", false, false, true);
        ASSERT_TRUE(cached.waitFinish());
        ASSERT_EQ(cached.finishes, std::vector<int>{0});
        EXPECT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), devicesAsked) << "all served from the cache";
        for (const std::string& monitor : cached.monitors_) {
            EXPECT_EQ(removed.count(monitor.substr(0, monitor.find('/'))), 0u) << monitor << " shown again";
        }
        Ids shown = scenarioIds("regions", "regionId");
        for (const std::string& id : row.hidden) shown.erase(id);
        EXPECT_EQ(idsOf(cached.regions), shown);
        const Ids cachedRegions = rowIds("Regions");

        Walk whole;
        auto uncached = loader(whole);
        uncached->start("", "", false, true, false);
        ASSERT_TRUE(whole.waitFinish());
        ASSERT_EQ(whole.finishes, std::vector<int>{0});
        EXPECT_EQ(idsOf(whole.regions), shown);
        EXPECT_EQ(cached.monitors_, whole.monitors_);
        EXPECT_EQ(saved, rowIds("Monitors"));
        EXPECT_EQ(cachedRegions, rowIds("Regions"));
    }
}

// A sub-project the platform removed (raising its parent's "updateTime")
// leaves dev.db with its region and camera when its parent is walked again,
// from the project with the cache or without or from the root with the
// cache, so the walk served from the cache next shows none of them. A
// sibling the platform kept keeps its rows, and a walk with the cache
// serves it from there.
TEST_F(TreeWalk, ASubProjectRemovedOnThePlatformIsNotServedFromTheCache) {
    json small = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(small.is_discarded());
    ASSERT_EQ(small["projects"].size(), 1u);
    ASSERT_EQ(small["projects"][0]["projectId"], "P0001");
    // A sub-project of P0001 with a root region and a camera of its own.
    const auto addSubProject = [](json& lists, const std::string& project, const std::string& region) {
        lists["projects"].push_back({{"projectId", project}, {"parentId", "P0001"}, {"enterpriseId", "E0001"}});
        return addRegionWithCamera(lists, region, "", project);
    };
    const struct {
        const char* name;
        bool fromRoot;
        bool useCache;
        bool sibling;  // P0003 (region RC001) beside P0002, kept by the platform
    } rows[] = {
        {"the only sub-project, a project walk with the cache", false, true, false},
        {"the only sub-project, a project walk without the cache", false, false, false},
        {"one of two sub-projects, a project walk with the cache", false, true, true},
        {"one of two sub-projects, a project walk without the cache", false, false, true},
        {"one of two sub-projects, a walk from the root with the cache", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json before = small;
        json after = small;
        after["projects"][0]["updateTime"] = "2";
        ASSERT_TRUE(addSubProject(before, "P0002", "RB001"));
        if (row.sibling) {
            ASSERT_TRUE(addSubProject(before, "P0003", "RC001"));
            ASSERT_TRUE(addSubProject(after, "P0003", "RC001"));
        }
        const Ids projects = row.sibling ? Ids{"P0001", "P0003"} : Ids{"P0001"};

        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), before));
        ASSERT_NO_FATAL_FAILURE(fillFromRoot());
        ASSERT_EQ(rowIds("DevTreeProjects").count("P0002"), 1u);
        ASSERT_EQ(rowIds("Regions").count("RB001"), 1u);
        ASSERT_EQ(rowIds("Monitors").count("DEVRB001"), 1u);

        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), after));
        {
            Walk walk;
            auto l = loader(walk);
            l->start(row.fromRoot ? "" : "P0001", "", false, row.fromRoot, row.useCache);
            ASSERT_TRUE(walk.waitFinish());
            ASSERT_EQ(walk.finishes, std::vector<int>{0});
            EXPECT_EQ(idsOf(walk.projects), projects);
        }
        if (row.sibling && row.useCache) {
            EXPECT_EQ(requests(kRootRegions, "\"P0003\""), 0u) << "the kept sibling served from the cache";
        }
        EXPECT_EQ(rowIds("DevTreeProjects"), projects);
        EXPECT_EQ(rowIds("Regions").count("RB001"), 0u);
        EXPECT_EQ(rowIds("Monitors").count("DEVRB001"), 0u);

        Walk cached;
        auto l = loader(cached);
        l->start("P0001", "", false, false, true);
        ASSERT_TRUE(cached.waitFinish());
        ASSERT_EQ(cached.finishes, std::vector<int>{0});
        EXPECT_EQ(idsOf(cached.projects), projects) << "a removed project shown from the cache";
        EXPECT_EQ(std::count(cached.regions.begin(), cached.regions.end(), "RB001"), 0);
        EXPECT_EQ(std::count(cached.regions.begin(), cached.regions.end(), "RC001"), row.sibling ? 1 : 0);
        const auto shown = [&](const std::string& device) {
            return std::any_of(cached.monitors_.begin(), cached.monitors_.end(),
                               [&](const std::string& m) { return m.rfind(device + "/", 0) == 0; });
        };
        EXPECT_FALSE(shown("DEVRB001")) << "the removed project's camera shown";
        EXPECT_EQ(shown("DEVRC001"), row.sibling);
    }
}

// A project row of dev.db this build cannot read leaves its project out of
// the tree loaded from the cache, and cannot be trusted to name its parent:
// the next cached walk, of a project or from the root, asks the whole tree
// again, so the sub-project shows with its region and camera, and its save
// writes the row back readable. The walk after it is served from the cache
// again.
TEST_F(TreeWalk, AnUnreadableProjectRowIsAskedAgain) {
    json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded());
    ASSERT_EQ(lists["projects"].size(), 1u);
    ASSERT_EQ(lists["projects"][0]["projectId"], "P0001");
    lists["projects"].push_back({{"projectId", "P0002"}, {"parentId", "P0001"}, {"enterpriseId", "E0001"}});
    ASSERT_TRUE(addRegionWithCamera(lists, "RB001", "", "P0002"));
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    const auto notJson = [](const std::string&) { return std::string("x"); };
    const auto anotherKind = [](const std::string& data) {
        json row = json::parse(data);
        row["hasChildren"] = 1;
        return row.dump();
    };
    const auto cachedProjects = [] {
        DeviceTreeCacheDb::Projects loaded;
        DeviceTreeCacheDb::instance()->loadProjects(true, loaded);
        Ids ids;
        for (const auto& entry : loaded) ids.insert(entry.first);
        return ids;
    };
    const struct {
        const char* name;
        bool fromRoot;
        // The row's new Data from its old.
        std::function<std::string(const std::string&)> spoil;
    } rows[] = {
        {"the sub-project's Data not JSON, a project walk", false, notJson},
        {"a sub-project member of another kind, a project walk", false, anotherKind},
        {"the sub-project's Data not JSON, a walk from the root", true, notJson},
        {"a sub-project member of another kind, a walk from the root", true, anotherKind},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(fillFromRoot());
        ASSERT_EQ(cachedProjects(), (Ids{"P0001", "P0002"}));
        std::string data = sql("SELECT Data FROM DevTreeProjects WHERE ID = 'P0002';");
        ASSERT_FALSE(data.empty());
        data.pop_back();  // the line's end
        sql("UPDATE DevTreeProjects SET Data = " + sqlText(row.spoil(data)) + " WHERE ID = 'P0002';");
        ASSERT_EQ(cachedProjects(), Ids{"P0001"}) << "the row no longer read";

        Walk walk;
        auto l = loader(walk);
        l->start(row.fromRoot ? "" : "P0001", "", false, row.fromRoot, true);
        ASSERT_TRUE(walk.waitFinish());
        EXPECT_EQ(walk.finishes, std::vector<int>{0});
        EXPECT_EQ(idsOf(walk.projects), (Ids{"P0001", "P0002"}));
        EXPECT_EQ(std::count(walk.regions.begin(), walk.regions.end(), "RB001"), 1);
        const auto shown = [](const Walk& w, const std::string& device) {
            return std::any_of(w.monitors_.begin(), w.monitors_.end(),
                               [&](const std::string& m) { return m.rfind(device + "/", 0) == 0; });
        };
        EXPECT_TRUE(shown(walk, "DEVRB001")) << "the sub-project's camera";
        EXPECT_EQ(cachedProjects(), (Ids{"P0001", "P0002"})) << "the row written back readable";

        const size_t askedBefore = requests(kRootRegions, "\"P0002\"");
        Walk cached;
        auto again = loader(cached);
        again->start(row.fromRoot ? "" : "P0001", "", false, row.fromRoot, true);
        ASSERT_TRUE(cached.waitFinish());
        EXPECT_EQ(cached.finishes, std::vector<int>{0});
        EXPECT_EQ(requests(kRootRegions, "\"P0002\""), askedBefore) << "served from the cache";
        EXPECT_EQ(idsOf(cached.projects), (Ids{"P0001", "P0002"}));
        EXPECT_TRUE(shown(cached, "DEVRB001"));
    }
}

// The walk ends with its first failure, whichever request failed and
// whatever failed after it. The later failure's reply is held back so that
// it comes second.
TEST_F(TreeWalk, TheFirstFailureOfTheWalkIsTheOneReported) {
    const json twoLevels = {
        {"enterprises", {{{"enterpriseId", "E1"}, {"enterpriseName", "A"}, {"projects", {"A1"}}}}},
        {"projects",
         {{{"projectId", "A1"}, {"enterpriseId", "E1"}}, {{"projectId", "A2"}, {"parentId", "A1"}, {"enterpriseId", "E1"}}}},
        {"regions", json::array()}};
    const struct {
        const char* name;
        json lists;
        json rules;
        int code;
    } rows[] = {
        {"two device requests, the root region's first",
         nullptr,
         {nth(MonitorLoaderV1::kPath, "\"R0001\"", 0, {{"error_code", -30001}}),
          nth(MonitorLoaderV1::kPath, "\"R0002\"", 0, {{"error_code", -30002}, {"delay_ms", 1000}})},
         -30001},
        {"a region request before a project request",
         twoLevels,
         {nth(kRootRegions, "\"A1\"", 0, {{"error_code", -30003}}),
          nth(kProjectChildren, "\"A1\"", 0, {{"error_code", -30004}, {"delay_ms", 1000}})},
         -30003},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(false, row.rules, row.lists));
        Walk walk;
        auto l = loader(walk);
        l->start("", row.lists.is_null() ? "E0001" : "E1", false, true, false);
        ASSERT_TRUE(walk.waitFinish());
        EXPECT_EQ(walk.finishes, std::vector<int>{row.code});
    }
}

// A storage lookup that failed stays the walk's failure when a root region
// answers "no rights" afterwards: the walk reports it and merges, so the
// devices it could not see keep their rows.
TEST_F(TreeWalk, AFailedStorageLookupIsNotHiddenByALaterNoRightsAnswer) {
    ASSERT_NO_FATAL_FAILURE(serve(true));
    {
        Walk walk;
        auto l = loader(walk);
        l->start("", "", false, true, false);
        ASSERT_TRUE(walk.waitFinish());
        ASSERT_EQ(walk.finishes, std::vector<int>{0});
    }
    const std::string monitorsBefore = sql("SELECT count(*) FROM Monitors;");
    ASSERT_NE(monitorsBefore, "0\n");
    sim_ = std::make_unique<PlatformSim>();
    // R0001's subtree fills three pages; its third is refused well after
    // the first page's storage lookup failed.
    ASSERT_NO_FATAL_FAILURE(
        serve(true, json::array({once(StorageLoader::kPath, {{"error_code", -30005}}),
                                 nth(MonitorLoaderV2::kAuthorizedPath, "\"R0001\"", 2,
                                     {{"error_code", RegionLoader::kNoRights}, {"delay_ms", 1000}})})));
    Walk walk;
    auto l = loader(walk);
    l->start("", "", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{-30005});
    ASSERT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), 3u) << "the refused page was asked";
    EXPECT_EQ(sql("SELECT count(*) FROM Monitors;"), monitorsBefore) << "the refused page's devices keep their rows";
}

TEST_F(TreeWalk, ANoRightsRootRegionIsNoFailureAndHasNoChildrenAsked) {
    json lists = halvo::test::platform::generatedDeviceLists("small");
    ASSERT_FALSE(lists.is_discarded());
    lists["denied_regions"] = {"R0001"};
    ASSERT_NO_FATAL_FAILURE(serve(true, json::array(), lists));
    Walk walk;
    auto l = loader(walk);
    l->start("", "", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(requests(kRegionChildren), 0u);
    EXPECT_EQ(walk.regions, std::vector<std::string>{"R0001"});
}

// A root region the user lost the rights on answers its first device page
// with "no rights": nothing of it is the user's to see any more, so the
// project walk after the rights change (without the cache) drops its
// sub-regions and devices from dev.db, and the walk served from the cache
// next shows none of them. A refusal of a later page says no such thing:
// the devices of the refused page keep their rows. R0001's subtree fills
// three pages.
TEST_F(TreeWalk, ARootRegionRefusedAfterARightsChangeIsNotServedFromTheCache) {
    const struct {
        const char* name;
        bool denied;  // R0001 refused on every page; else on its third page only
    } rows[] = {
        {"refused from the first page", true},
        {"refused on the third page", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_NO_FATAL_FAILURE(serve(true));
        ASSERT_EQ(lists_["projects"][0]["projectId"], "P0001");
        // The plain project table (the project walk's start) and the whole tree.
        Walk projectsOnly;
        Walk fill;
        for (Walk* walk : {&projectsOnly, &fill}) {
            auto l = loader(*walk, walk == &fill);
            l->start("", "", false, true, false);
            ASSERT_TRUE(walk->waitFinish());
            ASSERT_EQ(walk->finishes, std::vector<int>{0});
        }
        const Ids filledMonitors = rowIds("Monitors");
        const Ids filledRegions = rowIds("Regions");
        ASSERT_FALSE(filledMonitors.empty());
        ASSERT_EQ(filledRegions, scenarioIds("regions", "regionId"));

        sim_ = std::make_unique<PlatformSim>();
        json lists = lists_;
        json rules = json::array();
        if (row.denied) {
            lists["denied_regions"] = {"R0001"};
        } else {
            rules.push_back(nth(MonitorLoaderV2::kAuthorizedPath, "\"R0001\"", 2,
                                {{"error_code", RegionLoader::kNoRights}}));
        }
        ASSERT_NO_FATAL_FAILURE(serve(true, rules, lists));
        {
            Walk reload;
            auto l = loader(reload);
            l->start("P0001", "", false, false, false);
            ASSERT_TRUE(reload.waitFinish());
            ASSERT_EQ(reload.finishes, std::vector<int>{0});
            ASSERT_EQ(requests(MonitorLoaderV2::kAuthorizedPath), row.denied ? 1u : 3u);
        }
        Walk cached;
        auto l = loader(cached);
        l->start("P0001", "", false, false, true);
        ASSERT_TRUE(cached.waitFinish());
        ASSERT_EQ(cached.finishes, std::vector<int>{0});
        if (row.denied) {
            EXPECT_TRUE(cached.monitors_.empty()) << cached.monitors_.size() << " devices shown from the cache";
            EXPECT_EQ(idsOf(cached.regions), Ids{"R0001"});
            EXPECT_EQ(rowIds("Monitors"), Ids{});
            EXPECT_EQ(rowIds("Regions"), Ids{"R0001"});
        } else {
            EXPECT_EQ(cached.monitors_, fill.monitors_);
            EXPECT_EQ(rowIds("Monitors"), filledMonitors) << "the refused page's devices keep their rows";
            EXPECT_EQ(rowIds("Regions"), filledRegions);
        }
    }
}

// A walk cancelled at once and started again: one end, of the new walk, and
// the tables of the finished walk.
TEST_F(TreeWalk, CancelledWalkReportsNothingAndSavesNothing) {
    ASSERT_NO_FATAL_FAILURE(serve(false));
    Walk walk;
    auto l = loader(walk);
    l->start("", "E0001", false, true, false);
    l->cancel();
    EXPECT_EQ(sql("SELECT count(*) FROM Regions;"), "0\n");
    l->start("", "E0001", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(sql("SELECT count(*) FROM Regions;"), "4\n");
}

// A walk started again without a cancel ends the one before: the region
// list that walk asked for, answered only once the new walk runs, goes
// neither into the new walk's reports nor into its tables.
TEST_F(TreeWalk, ANewStartEndsTheWalkBefore) {
    const std::string go = dir_.file("go");
    json held = nth(kRootRegions, "P0001", 0, {{"hold_until", go}, {"patch", {{"result.0.regionId", "RGHOST"}}}});
    ASSERT_NO_FATAL_FAILURE(serve(false, json::array({held})));
    Walk walk;
    auto l = loader(walk);
    l->start("", "E0001", false, true, false);
    ASSERT_EQ(sim_->entriesOf(kRootRegions, 1).size(), 1u);
    l->start("", "E0001", false, true, false);
    ASSERT_EQ(sim_->entriesOf(kRootRegions, 2).size(), 2u);
    std::ofstream(go).put('1');
    ASSERT_TRUE(walk.waitFinish());
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(std::count(walk.regions.begin(), walk.regions.end(), "RGHOST"), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM Regions WHERE ID = 'RGHOST';"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM Regions;"), "4\n");
}

// The enterprise list is not a call of the walk's queue: a cancel while it
// is on the wire drops its answer, so the cancelled walk goes no further;
// a walk started again at once is delivered once.
TEST_F(TreeWalk, ACancelWhileTheEnterpriseListIsOnTheWireStopsTheWalk) {
    ASSERT_NO_FATAL_FAILURE(
        serve(true, json::array({{{"match", {{"path", kEnterprises}}}, {"delay_ms", 1000}}})));
    Walk walk;
    auto l = loader(walk);
    l->start("", "", false, true, false);
    l->cancel();
    ASSERT_TRUE(enterpriseListAnsweredAgain());
    EXPECT_FALSE(walk.waitAnything(std::chrono::milliseconds(1500)));
    EXPECT_EQ(requests(kRootProjects), 0u);

    l->start("", "", false, true, false);
    l->cancel();
    l->start("", "", false, true, false);
    ASSERT_TRUE(walk.waitFinish());
    ASSERT_TRUE(enterpriseListAnsweredAgain());
    EXPECT_FALSE(walk.waitFinishes(2, std::chrono::milliseconds(1500)));
    EXPECT_EQ(walk.finishes, std::vector<int>{0});
    EXPECT_EQ(requests(kRootProjects), 1u);
    EXPECT_EQ(idsOf(walk.projects).size(), walk.projects.size()) << "each project once";
    EXPECT_EQ(idsOf(walk.projects), scenarioIds("projects", "projectId"));
}

TEST_F(TreeWalk, CurrentProjectCallAndKeys) {
    ASSERT_NO_FATAL_FAILURE(serve(false));
    std::mutex m;
    std::condition_variable cv;
    int code = 1;
    kbusiness::HalvoBusiness::project::setCurrentProject(
        "P1",
        [&](int c) {
            std::lock_guard<std::mutex> lock(m);
            code = c;
            cv.notify_all();
        },
        sim_->gateway());
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return code != 1; }));
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(bodiesOf(*sim_, "/korrin/resource/v1/setCurrentProject", 1).at(0), (json{{"projectId", "P1"}}));
    EXPECT_EQ(kbusiness::HalvoBusiness::project::getCurrentProjectId(), "");
    EXPECT_EQ(kbusiness::HalvoBusiness::project::setCurrentProjectId("P7"), 0);
    EXPECT_EQ(kbusiness::HalvoBusiness::project::getCurrentProjectId(), "P7");
}

}  // namespace
