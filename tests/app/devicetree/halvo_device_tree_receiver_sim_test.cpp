// The receiver behind a real device tree loader over the simulated
// platform's small enterprise, with Qt's model checker attached during
// every load: the whole tree, a region page that fails and is asked again
// from its load-more row, a region refused for lack of rights, a region
// page that comes during a load, and which regions get a row at all in each
// kind of tree.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QStandardItem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/devicetree/device_tree_sim_rig.h"
#include "business/halvo/monitor_loader_v1.h"
#include "business/halvo/region_loader.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::platform::once;
using nlohmann::json;

// The small generated enterprise with regions and cameras of a test's own
// added to its first project, each camera a copy of the lists' first plain
// one.
struct OwnRegions {
    void make() {
        lists = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
        project = lists["projects"][0]["projectId"].get<std::string>();
        for (const json& r : lists["regions"]) {
            if (r.value("parentId", "").empty()) rootRegion = r["regionId"].get<std::string>();
        }
        ASSERT_FALSE(rootRegion.empty());
        for (const json& d : lists["devices"]) {
            if (d["deviceType"] == "IPC" && d["extend"]["channelList"].empty() &&
                d["extend"]["isMultiSensor"] != "1") {
                camera = d;
                break;
            }
        }
        ASSERT_TRUE(camera.is_object());
    }
    void addRegion(const std::string& id, const std::string& parent, const std::string& name) {
        lists["regions"].push_back(
            {{"regionId", id}, {"parentId", parent}, {"projectId", project}, {"regionName", name}});
    }
    void addCamera(const std::string& id, const std::string& region, const json& permissions) {
        json d = camera;
        d["deviceIndex"] = id;
        d["deviceName"] = "Camera " + id;
        d["regionId"] = region;
        d["extend"]["permissionList"] = permissions;
        lists["devices"].push_back(d);
    }

    json lists;
    std::string project;
    std::string rootRegion;  // a region of the lists without a parent
    json camera;
};

class ReceiverOverPlatform : public testing::Test {
protected:
    void SetUp() override {
        rig_.checkModel();
        ASSERT_NO_FATAL_FAILURE(rig_.openCache(7521));
    }
    // With `denyCameraRegion` the authorised list refuses the region of the
    // scenario's first camera for lack of rights.
    void serve(const json& rules, bool denyCameraRegion = false) {
        ASSERT_NO_FATAL_FAILURE(rig_.serveSmall(rules, denyCameraRegion));
        QObject::connect(rig_.loader.get(), &HalvoDeviceTreeLoader::signalUpdateNum, &rig_.view, [this] { ++pages_; });
    }
    // The load-more or loading row below the region's item, or null.
    QStandardItem* placeholderOf(const std::string& regionId, int kind) {
        QStandardItem* region = util::itemByRole(&rig_.model, util::kRoleRegionId, QString::fromStdString(regionId));
        if (!region || region->data(util::kRoleKind).toInt() != util::kRegion) return nullptr;
        for (int r = 0; r < region->rowCount(); ++r) {
            if (region->child(r)->data(util::kRoleKind).toInt() == kind) return region->child(r);
        }
        return nullptr;
    }
    size_t authorisedAsked() { return rig_.sim.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, 0).size(); }

    halvo::test::devicetree::DeviceTreeSimRig rig_{1};
    int pages_ = 0;
};

TEST_F(ReceiverOverPlatform, AFailedRegionPageIsAskedAgainFromItsLoadMoreRow) {
    ASSERT_NO_FATAL_FAILURE(
        serve(json::array({once(dl::MonitorLoaderV2::kAuthorizedPath, {{"reply", {{"error_code", -30001}}}})})));
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitFinished());
    ASSERT_EQ(rig_.finishes, std::vector<int>{0});
    EXPECT_TRUE(rig_.delegate.isLoaded());
    std::set<std::string> shownRegions;
    for (const json& r : rig_.lists["regions"]) {
        const std::string id = r["regionId"].get<std::string>();
        if (util::itemByRole(&rig_.model, util::kRoleRegionId, QString::fromStdString(id))) shownRegions.insert(id);
    }
    EXPECT_FALSE(shownRegions.empty());
    QStandardItem* project =
        util::itemByRole(&rig_.model, util::kRoleProjectId, QString::fromStdString(rig_.projectId));
    ASSERT_NE(project, nullptr);
    EXPECT_GT(project->data(util::kRoleDeviceCount).toInt(), 0);

    const std::string region = rig_.regionWithDevices();
    ASSERT_FALSE(region.empty());
    const size_t before = authorisedAsked();
    rig_.loader->reloadMonitor(rig_.projectId, region, "0");
    ASSERT_TRUE(rig_.waitUntil([&] { return placeholderOf(region, util::kLoadMore) != nullptr; }))
        << "the refused page leaves a load-more row";
    const auto first = rig_.sim.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, before + 1);
    ASSERT_EQ(first.size(), before + 1);
    const json firstBody = json::parse(first.back().value("body", ""), nullptr, false);

    Q_EMIT rig_.delegate.signalGroupItemLoadMore(placeholderOf(region, util::kLoadMore)->index());
    EXPECT_NE(placeholderOf(region, util::kLoading), nullptr) << "the row turns into a loading row";
    ASSERT_TRUE(rig_.waitUntil([&] {
        return placeholderOf(region, util::kLoading) == nullptr && placeholderOf(region, util::kLoadMore) == nullptr;
    })) << "the answered page removes it";
    const auto again = rig_.sim.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, before + 2);
    ASSERT_GE(again.size(), before + 2);
    const json secondBody = json::parse(again[before + 1].value("body", ""), nullptr, false);
    EXPECT_EQ(secondBody, firstBody) << "the same request, the same start";
    EXPECT_EQ(secondBody.value("start", ""), "0");
    EXPECT_EQ(rig_.receiver->loadingRowCount(), 0);
}

TEST_F(ReceiverOverPlatform, ARegionRefusedForLackOfRightsShowsNoLoadMoreRow) {
    ASSERT_NO_FATAL_FAILURE(serve(json::array(), true));
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitFinished());
    const std::string region = rig_.regionWithDevices();
    ASSERT_FALSE(region.empty());
    rig_.loader->reloadMonitor(rig_.projectId, region, "0");
    // The refusal's page ends with the counts of a single page.
    ASSERT_TRUE(rig_.waitUntil([&] { return pages_ > 0; }));
    const auto asked = rig_.sim.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains("page") && asked[0]["page"].contains("denied")) << asked[0].dump();
    EXPECT_EQ(placeholderOf(region, util::kLoadMore), nullptr);
    EXPECT_EQ(placeholderOf(region, util::kLoading), nullptr);
    EXPECT_EQ(rig_.receiver->loadingRowCount(), 0);
}

// A region page that comes while the whole tree loads is shown, but asks
// for no counts of its own: the load's end counts once for everything.
// After the load the same page asks for them.
TEST_F(ReceiverOverPlatform, ARegionPageDuringALoadIsShownAndCountedOnlyAtTheEnd) {
    const std::string go = rig_.dir.file("go");
    ASSERT_NO_FATAL_FAILURE(serve(json::array({once(dl::RegionLoader::kRootRegionsPath,
                                                    {{"hold_until", go}})})));
    const std::string region = rig_.regionWithDevices();
    ASSERT_FALSE(region.empty());
    int regionPages = 0;
    QObject::connect(rig_.loader.get(), &HalvoDeviceTreeLoader::signalLoadMonitors, &rig_.view,
                     [&](const dl::RegionMonitorsCallbackParams& p) { regionPages += p.regionId == region; });
    // Queued to the same thread after the loader's own slot, so it runs once
    // that slot has decided about the counts.
    int countAsks = 0;
    QObject::connect(rig_.loader.get(), &HalvoDeviceTreeLoader::signalUpdateNumInternal, &rig_.view,
                     [&] { ++countAsks; }, Qt::QueuedConnection);

    rig_.loader->startOnce();
    rig_.loader->reloadMonitor(rig_.projectId, region, "0");
    ASSERT_TRUE(rig_.waitUntil([&] { return countAsks > 0; }));
    EXPECT_TRUE(rig_.loader->isLoading()) << "the page came while the tree loaded";
    // The page's listing may have handed over its last delivery as well by
    // the time the count ask's turn comes.
    EXPECT_GE(regionPages, 1);
    EXPECT_EQ(pages_, 0);

    std::ofstream(go).put('1');
    ASSERT_TRUE(rig_.waitFinished());
    EXPECT_EQ(pages_, 0);
    const int before = pages_;
    rig_.loader->reloadMonitor(rig_.projectId, region, "0");
    EXPECT_TRUE(rig_.waitUntil([&] { return pages_ > before; }));
}

// A page asked from a load-more row that is answered but not yet handed to
// the GUI thread when the next load clears the tree belongs to the cleared
// tree: its devices (here one the platform lists in that page only) go
// neither into the new tree nor into the monitor points.
TEST_F(ReceiverOverPlatform, APageOfTheClearedTreeAddsNothingToTheNextLoad) {
    const std::string ghost = "DEVGHOST1";
    const std::string ghostStart = "\"start\":\"A\"";
    const json ghostPage = {
        {"match", {{"path", dl::MonitorLoaderV2::kAuthorizedPath}, {"body_contains", ghostStart}}},
        {"patch", {{"result.list.0.deviceIndex", ghost}}}};
    ASSERT_NO_FATAL_FAILURE(serve(json::array({ghostPage})));
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitFinished());
    const std::string region = rig_.regionWithDevices();
    ASSERT_FALSE(region.empty());

    // The loader's page callback ends by asking for the counts: once that is
    // on its way, so is the page.
    std::promise<void> pageOnItsWay;
    std::atomic<bool> told{false};
    QObject::connect(
        rig_.loader.get(), &HalvoDeviceTreeLoader::signalUpdateNumInternal, &rig_.view,
        [&] {
            if (!told.exchange(true)) pageOnItsWay.set_value();
        },
        Qt::DirectConnection);
    rig_.loader->reloadMonitor(rig_.projectId, region, "A");
    ASSERT_EQ(pageOnItsWay.get_future().wait_for(std::chrono::milliseconds(rig_.kLoadTimeoutMs)),
              std::future_status::ready);
    // No GUI event has run since: the page is still queued when the next
    // load starts.
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitUntil([&] { return rig_.finishes.size() >= 2; }));
    ASSERT_EQ(rig_.finishes, (std::vector<int>{0, 0}));
    const auto pages = rig_.sim.entriesOf(dl::MonitorLoaderV2::kAuthorizedPath, 0);
    ASSERT_TRUE(std::any_of(pages.begin(), pages.end(), [&](const json& e) {
        return e.value("body", "").find(ghostStart) != std::string::npos;
    })) << "the load-more page was answered";

    EXPECT_EQ(util::itemByRole(&rig_.model, util::kRoleDeviceId, QString::fromStdString(ghost)), nullptr);
    std::shared_lock<std::shared_mutex> lock(rig_.mutex);
    EXPECT_EQ(rig_.points->devices().count(ghost), 0u);
    EXPECT_GT(rig_.points->devices().size(), 0u) << "the new load's devices are there";
}

// A management server of version 1 is asked for each region's own
// devices. When a reload's ask for a sub-region fails, the cameras the
// sub-region showed in the load before stay: the finished listing of its
// parent region says nothing of them.
TEST_F(ReceiverOverPlatform, AVersion1ReloadKeepsTheCamerasOfASubRegionWhoseListingFailed) {
    OwnRegions own;
    ASSERT_NO_FATAL_FAILURE(own.make());
    own.addRegion("R0911", "", "Parent with a camera");
    own.addCamera("DEV0911", "R0911", json::array({0, 1, 2}));
    own.addRegion("R0912", "R0911", "Sub-region");
    own.addCamera("DEV0912", "R0912", json::array({0, 1, 2}));
    own.addCamera("DEV0913", "R0912", json::array({0, 1, 2}));
    // The second ask for the sub-region's devices fails.
    const json failSecond = {{"match", {{"path", dl::MonitorLoaderV1::kPath}, {"body_contains", "\"R0912\""}}},
                             {"skip", 1},
                             {"times", 1},
                             {"error_code", -30001}};
    ASSERT_NO_FATAL_FAILURE(rig_.startPlatform(own.lists, json::array({failSecond})));
    ASSERT_NO_FATAL_FAILURE(rig_.makeProjectCurrent(own.project, true));
    rig_.buildTree();
    auto shownIn = [&](const char* device) -> std::string {
        QStandardItem* row = util::itemByRole(&rig_.model, util::kRoleDeviceId, device);
        return row && row->parent() ? row->parent()->data(util::kRoleRegionId).toString().toStdString() : "none";
    };
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load == 1 ? "the first load" : "the reload");
        rig_.loader->startOnce();
        ASSERT_TRUE(rig_.waitUntil([&] { return rig_.finishes.size() >= static_cast<size_t>(load); }));
        const auto asked = halvo::test::platform::bodiesOf(rig_.sim, dl::MonitorLoaderV1::kPath, 0);
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const json& body) { return body.value("regionId", "") == "R0912"; }),
                  load)
            << "the sub-region was asked for its own devices";
        EXPECT_EQ(shownIn("DEV0911"), "R0911");
        EXPECT_EQ(shownIn("DEV0912"), "R0912");
        EXPECT_EQ(shownIn("DEV0913"), "R0912");
    }
    ASSERT_EQ(rig_.finishes.size(), 2u);
    EXPECT_EQ(rig_.finishes[0], 0);
    EXPECT_NE(rig_.finishes[1], 0) << "the reload's ask for the sub-region failed";
}

// Regions are made lazily, for the first row below them: a region with
// nothing the tree shows (no device of its own that passes the tree's
// filter, no sub-region that shows) gets no row, while a region without
// devices of its own still shows as the parent of one that does. The region
// trees show a region for a device of any kind, the picker for every device.
struct RegionRowsCase {
    const char* name;
    int mode;
    bool playbackOnlyShows;  // the region whose one camera may only be played back
};

void PrintTo(const RegionRowsCase& c, std::ostream* os) { *os << c.name; }

class RegionRowsOverPlatform : public testing::TestWithParam<RegionRowsCase> {
protected:
    void SetUp() override {
        rig_.checkModel();
        ASSERT_NO_FATAL_FAILURE(rig_.openCache(7523));
    }
    // The region's row, or null; a row of another kind carrying the id
    // (a placeholder copies its region's) does not count.
    QStandardItem* regionRow(const std::string& id) {
        for (const QModelIndex& index : rig_.model.match(rig_.model.index(0, 0), util::kRoleRegionId,
                                                         QString::fromStdString(id), -1,
                                                         Qt::MatchExactly | Qt::MatchRecursive)) {
            if (index.data(util::kRoleKind).toInt() == util::kRegion) return rig_.model.itemFromIndex(index);
        }
        return nullptr;
    }

    halvo::test::devicetree::DeviceTreeSimRig rig_{GetParam().mode};
};

TEST_P(RegionRowsOverPlatform, ARegionWithNothingShownBelowItGetsNoRow) {
    const RegionRowsCase& c = GetParam();
    OwnRegions own;
    ASSERT_NO_FATAL_FAILURE(own.make());
    json& lists = own.lists;
    const std::string& project = own.project;
    const std::string& rootRegion = own.rootRegion;
    own.addRegion("R0901", rootRegion, "Empty leaf");
    own.addRegion("R0902", "", "Empty root");
    own.addRegion("R0903", "", "Parent of a camera");
    own.addRegion("R0904", "R0903", "Camera's region");
    own.addCamera("DEV0904", "R0904", json::array({0, 1, 2}));
    own.addRegion("R0905", "", "Playback-only camera's region");
    own.addCamera("DEV0905", "R0905", json::array({1}));

    ASSERT_NO_FATAL_FAILURE(rig_.startPlatform(lists));
    ASSERT_NO_FATAL_FAILURE(rig_.makeProjectCurrent(project, true));
    rig_.buildTree();
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitFinished());
    ASSERT_EQ(rig_.finishes, std::vector<int>{0});
    // The empty regions were asked for their devices like every other: what
    // follows is the tree's choice, not a gap in the load.
    std::set<std::string> asked;
    for (const json& body :
         halvo::test::platform::bodiesOf(rig_.sim, dl::MonitorLoaderV1::kPath, lists["regions"].size())) {
        asked.insert(body.value("regionId", ""));
    }
    EXPECT_EQ(asked.count("R0901"), 1u);
    EXPECT_EQ(asked.count("R0902"), 1u);

    EXPECT_NE(regionRow(rootRegion), nullptr);
    EXPECT_EQ(regionRow("R0901"), nullptr) << "an empty region below a shown one";
    EXPECT_EQ(regionRow("R0902"), nullptr) << "an empty region of its own";
    QStandardItem* parent = regionRow("R0903");
    QStandardItem* child = regionRow("R0904");
    ASSERT_NE(parent, nullptr) << "a region whose only content is a sub-region with a device";
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent(), parent);
    ASSERT_NE(parent->parent(), nullptr);
    EXPECT_EQ(parent->parent()->data(util::kRoleProjectId).toString().toStdString(), project);
    EXPECT_EQ(regionRow("R0905") != nullptr, c.playbackOnlyShows);
    for (const char* name : {"Empty leaf", "Empty root"}) {
        EXPECT_TRUE(rig_.model.match(rig_.model.index(0, 0), util::kRoleName, name, 1,
                                     Qt::MatchExactly | Qt::MatchRecursive).isEmpty())
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RegionRowsOverPlatform,
    testing::Values(RegionRowsCase{"PreviewTree", util::kModePreview, false},
                    RegionRowsCase{"DevicePlaybackTree", util::kModeDevicePlayback, true},
                    RegionRowsCase{"RegionTree", util::kModeRegions, true},
                    RegionRowsCase{"DevicePicker", util::kModePicker, true}),
    [](const testing::TestParamInfo<RegionRowsCase>& info) { return std::string(info.param.name); });

}  // namespace
