// The panel's group tab over a real custom group manager, offscreen: the
// pages, play-all on an open group, the playback limit of a group, rename,
// delete, and lost members kept after a failed load.

#include "app/devicetree/halvo_device_tree_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/customgroup/custom_group_fixture.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace dl = kbusiness::HalvoBusiness::deviceList;
using DeviceList = HalvoDeviceTreeWidget::DeviceList;
using PlaybackList = HalvoDeviceTreeWidget::PlaybackList;

class PanelGroupsTest : public halvo::test::CustomGroupFixture {
protected:
    void SetUp() override {
        CustomGroupFixture::SetUp();
        HalvoCustomGroupManager::Environment e;
        e.userFolder = [this] { return folder(); };
        e.dataRoot = [] { return std::string(); };
        manager_ = HalvoCustomGroupManager::create(e);
        manager_->open();
        manager_->setProjectId("p1");
        points_ = std::make_shared<dl::MonitorPoints>(nullptr);
        HalvoDeviceTreeWidget::Environment env;
        env.isCloudLogin = [] { return false; };
        env.groupManager = manager_;
        env.points = MonitorPointsRef{points_, &mutex_};
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        panel_->show();
        toasts_ = std::make_unique<QSignalSpy>(panel_.get(), &HalvoDeviceTreeWidget::signalToastShown);
    }
    void TearDown() override {
        toasts_.reset();
        panel_.reset();
    }
    void point(const std::string& id) {
        dl::RegionDevice d;
        d.monitor.deviceId = id;
        d.monitor.deviceName = id;
        d.monitor.hasPreviewPermission = true;
        d.monitor.hasPlaybackPermission = true;
        points_->devices[id] = d;
    }
    void addGroup(const std::string& id, const std::vector<std::string>& members) {
        for (const std::string& m : members) point(m);
        manager_->addGroup(group(id, "Group " + id, "p1", members));
    }
    void openGroupTab() {
        panel_->findChild<QRadioButton*>("btnGroupTab")->click();
        panel_->groupTree()->expandAll();
    }
    // Runs the group menu entry `index` on the group at top-level row `row`.
    void runGroupAction(int row, int index) {
        QTreeWidget* tree = panel_->groupTree();
        const QPoint pt = tree->visualItemRect(tree->topLevelItem(row)).center();
        panel_->slotRightClickGroup(pt);
        QMenu* menu = nullptr;
        for (QMenu* m : panel_->findChildren<QMenu*>()) {
            if (m->isVisible()) menu = m;
        }
        ASSERT_NE(menu, nullptr);
        menu->actions().at(index)->trigger();
        menu->hide();
    }
    QStringList toasts() const {
        QStringList out;
        for (const auto& args : *toasts_) out << args.at(0).toString();
        return out;
    }

    std::shared_ptr<HalvoCustomGroupManager> manager_;
    std::shared_ptr<dl::MonitorPoints> points_;
    std::shared_mutex mutex_;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
    std::unique_ptr<QSignalSpy> toasts_;
};

TEST_F(PanelGroupsTest, PlayAllOnAnOpenGroupSaysSoAndSendsAnEmptyBatch) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("a", {"d1", "d2"});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    panel_->setPreviewState({{"d1", -1}, {"d2", -1}}, true);
    QSignalSpy batches(panel_.get(), &HalvoDeviceTreeWidget::signalPlayDeviceByBatch);
    runGroupAction(0, 0);
    ASSERT_EQ(batches.count(), 1);
    EXPECT_TRUE(batches.at(0).at(0).value<DeviceList>().isEmpty());
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8("已经打开了")});
}

TEST_F(PanelGroupsTest, GroupPlaybackStopsAtSixteenDistinctDevices) {
    panel_->setTreeMode(util::kModeDevicePlayback);
    std::vector<std::string> busy;
    for (int i = 0; i < 14; ++i) busy.push_back("busy" + std::to_string(i));
    addGroup("busy", busy);
    addGroup("five", {"f1", "f2", "f3", "f4", "f5"});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    DeviceList open;
    for (const std::string& id : busy) open << qMakePair(QString::fromStdString(id), -1);
    panel_->setPlaybackState(open, true);
    QSignalSpy batches(panel_.get(), &HalvoDeviceTreeWidget::signalPlaybackDeviceByBatch);
    runGroupAction(1, 0);
    ASSERT_EQ(batches.count(), 1);
    const PlaybackList sent = batches.at(0).at(0).value<PlaybackList>();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(std::get<0>(sent[0]), "f1");
    EXPECT_EQ(std::get<2>(sent[0]), -1);
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8("最多回放16个监控通道")});
}

TEST_F(PanelGroupsTest, RenameEntryOpensTheNameEditorInEveryMode) {
    addGroup("a", {"d1"});
    addGroup("b", {});
    for (int mode : {util::kModeDevicePlayback, util::kModePreview, util::kModeSingleChoice, util::kModeCloudPlayback}) {
        SCOPED_TRACE(mode);
        panel_->setTreeMode(mode);
        panel_->slotLoadTreeFinish(0);
        openGroupTab();
        // Play-all and stop-all are there only in modes 0 and 1.
        const int rename = mode == util::kModeDevicePlayback || mode == util::kModePreview ? 3 : 1;
        runGroupAction(1, rename);
        QLineEdit* editor = panel_->groupTree()->renameEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "Group b");
        editor->setText("Renamed");
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(manager_->findGroup("b")->GroupName, "Renamed");
        EXPECT_EQ(panel_->groupTree()->topLevelItem(1)->data(0, util::kRoleName).toString(), "Renamed");
        manager_->renameGroup("b", "Group b");
    }
}

TEST_F(PanelGroupsTest, DeletingTheLastGroupShowsTheEmptyPage) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("empty", {});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    ASSERT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    runGroupAction(0, 4);
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
    EXPECT_TRUE(manager_->groups().empty());
}

TEST_F(PanelGroupsTest, LostMembersStayAfterAFailedLoadAndGoAfterACleanOne) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("a", {"d1"});
    manager_->groups()[0].devices.push_back({"gone", "gone", "a", 0});
    panel_->slotLoadTreeFinish(-600004);
    EXPECT_EQ(manager_->groups()[0].devices.size(), 2u);
    panel_->slotLoadTreeFinish(0);
    EXPECT_EQ(manager_->groups()[0].devices.size(), 1u);
}

}  // namespace
