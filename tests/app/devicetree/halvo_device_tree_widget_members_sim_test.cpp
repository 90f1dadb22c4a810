// The group tab's members over a real tree load from the simulated
// platform: a member whose device the load did not bring is dropped only
// when the whole load succeeded, and what the panel keeps is what the
// user's customGroup.db holds once the program is gone.

// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "tests/app/devicetree/device_tree_sim_rig.h"
// clang-format off
#include "business/halvo/monitor_loader_v1.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/customgroup/custom_group_fixture.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
using halvo::test::platform::once;
using nlohmann::json;

constexpr const char* kGoneDevice = "device-no-longer-on-the-platform";

struct MembersCase {
    const char* name;
    bool failPage;  // the platform refuses the first region's devices
    std::vector<std::string> kept;  // "camera" stands for the listed camera
};

void PrintTo(const MembersCase& c, std::ostream* os) { *os << c.name; }

class GroupMembersOverPlatform : public halvo::test::CustomGroupFixture,
                                 public testing::WithParamInterface<MembersCase> {
protected:
    void SetUp() override {
        CustomGroupFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(rig_.openCache(8117));
    }
    // The id of the first listed camera of the current project.
    std::string camera() const {
        for (const json& d : rig_.lists["devices"]) {
            if (d.value("deviceType", "") != dl::MonitorLoaderV2::kRecorderType &&
                d.value("projectId", "") == rig_.projectId)
                return d.value("deviceIndex", "");
        }
        return {};
    }
    // The members the user's database holds, by its own reader.
    std::string storedMembers() { return query("SELECT DeviceID FROM CustomGroupDeviceTable ORDER BY DeviceID;"); }

    halvo::test::devicetree::DeviceTreeSimRig rig_;
};

TEST_P(GroupMembersOverPlatform, MissingMembersGoOnlyAfterACompleteLoad) {
    const MembersCase& c = GetParam();
    const json rules =
        c.failPage ? json::array({once(dl::MonitorLoaderV1::kPath, {{"reply", {{"error_code", -30001}}}})})
                   : json::array();
    ASSERT_NO_FATAL_FAILURE(rig_.serveSmall(rules, false, false));
    const std::string cameraId = camera();
    ASSERT_FALSE(cameraId.empty());

    HalvoCustomGroupManager::Environment e;
    e.userFolder = [this] { return folder(); };
    e.dataRoot = [] { return std::string(); };
    auto manager = HalvoCustomGroupManager::create(e);
    manager->open();
    manager->setProjectId(rig_.projectId);
    manager->addGroup(group("g1", "Gate", rig_.projectId, {cameraId, kGoneDevice}));
    ASSERT_EQ(manager->save(), 0);

    HalvoDeviceTreeWidget::Environment env;
    env.isCloudLogin = [] { return false; };
    env.groupManager = manager;
    env.points = MonitorPointsRef{rig_.points, &rig_.mutex};
    auto panel = std::make_unique<HalvoDeviceTreeWidget>(std::move(env));
    panel->show();
    panel->loadTree(rig_.loader.get());
    // Connected after the panel, so it runs once the panel has seen the end.
    bool panelDone = false;
    QObject::connect(rig_.loader.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, panel.get(),
                     [&] { panelDone = true; });
    rig_.loader->startOnce();
    ASSERT_TRUE(rig_.waitUntil([&] { return panelDone; }));
    ASSERT_EQ(rig_.finishes.size(), 1u);
    if (c.failPage) {
        EXPECT_NE(rig_.finishes[0], 0) << "the refused devices fail the load";
    } else {
        EXPECT_EQ(rig_.finishes[0], 0);
    }

    std::vector<std::string> expected;
    for (const std::string& k : c.kept) expected.push_back(k == "camera" ? cameraId : k);
    std::sort(expected.begin(), expected.end());
    QTreeWidget* tree = panel->groupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    std::vector<std::string> shown;
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
        shown.push_back(tree->topLevelItem(0)->child(i)->data(0, HalvoDeviceTreeModelUtil::kRoleDeviceId)
                            .toString()
                            .toStdString());
    }
    std::sort(shown.begin(), shown.end());
    if (!c.failPage) { EXPECT_EQ(shown, std::vector<std::string>{cameraId}) << "the tab shows what the load brought"; }

    // The program ends: the panel, then the manager with its last save.
    panel.reset();
    ASSERT_EQ(manager.use_count(), 1);
    manager.reset();
    std::string want;
    for (const std::string& id : expected) want += id + "\n";
    EXPECT_EQ(storedMembers(), want);
}

INSTANTIATE_TEST_SUITE_P(Loads, GroupMembersOverPlatform,
                         testing::Values(MembersCase{"AFailedPageKeepsEveryMember", true, {"camera", kGoneDevice}},
                                         MembersCase{"ACompleteLoadDropsTheGoneDevice", false, {"camera"}}),
                         [](const testing::TestParamInfo<MembersCase>& info) { return std::string(info.param.name); });

}  // namespace
