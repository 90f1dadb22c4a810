// The receiver behind a real device tree loader over the simulated
// platform's small enterprise, with Qt's model checker attached during
// every load: the whole tree, a region page that fails and is asked again
// from its load-more row, and a region refused for lack of rights.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QStandardItem>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/devicetree/device_tree_sim_rig.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::platform::once;
using nlohmann::json;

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

}  // namespace
