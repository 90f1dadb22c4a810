// The panel's group tab over a real custom group manager, offscreen: the
// pages, play-all on an open group, the playback limit of a group, checking
// by list, the add and manage dialogs, rename, delete, lost members kept
// after a failed load or a load of less than the groups span, and the group
// tree disabled while a reload is under way.

#include "app/devicetree/halvo_device_tree_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/select_storage_position_dialog.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/customgroup/custom_group_fixture.h"
#include "tests/app/devicetree/screen_pictures.h"
#include "tests/support/gui/modal_dialog.h"
// The widget library's headers use Qt's keywords, switched off here.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_title_abstract_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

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
        env.isCloudLogin = [this] { return cloud_; };
        env.groupManager = manager_;
        env.points = MonitorPointsRef{points_, &mutex_};
        env.makeGroupEditor = [this](QStandardItemModel* tree, int mode, const std::string& groupId) {
            return makeEditor(tree, mode, groupId);
        };
        env.isServerSpecVersion2 = [this] { return version2_; };
        env.currentProjectId = [this] { return currentProject_; };
        env.rootProjectId = [this] { return rootProject_; };
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        panel_->show();
        toasts_ = std::make_unique<QSignalSpy>(panel_.get(), &HalvoDeviceTreeWidget::signalToastShown);
    }
    void TearDown() override {
        toasts_.reset();
        panel_.reset();
    }
    void point(const std::string& id, bool online = false, dl::SharedStorageList storages = {}) {
        dl::RegionDevice d;
        dl::MonitorInfo& m = d.monitor.edit();
        m.deviceId = id;
        m.deviceName = id;
        m.isOnline = online;
        m.hasPreviewPermission = true;
        m.hasPlaybackPermission = true;
        d.storageList = std::move(storages);
        points_->putRegionDevice(d);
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

    // A stand-in for the group editor: what the panel asked for, and on
    // Save it does to the manager what `edit` says, as the editor would.
    struct EditorCall {
        QStandardItemModel* tree = nullptr;
        int mode = -1;
        std::string groupId;
    };
    HalvoDeviceTreeWidget::GroupEditor makeEditor(QStandardItemModel* tree, int mode, const std::string& groupId) {
        calls_.push_back({tree, mode, groupId});
        HalvoDeviceTreeWidget::GroupEditor editor;
        editor.body = new LumTitleAbstractWidget;
        editor.body->setObjectName("fakeGroupEditor");
        editor.body->setMinimumSize(200, 100);
        editor.groupId = [this] { return savedId_; };
        return editor;
    }
    // Runs `start` (which opens the dialog); once the dialog shows, notes
    // what a person sees of it and leaves it by `code` after `edit` ran.
    struct Seen {
        bool shown = false;
        QString title;
        bool okVisible = true;
        bool cancelVisible = true;
        QWidget* parent = nullptr;
    };
    Seen runDialog(const std::function<void()>& start, int code, const std::function<void()>& edit) {
        Seen seen;
        // When the dialog never comes, the test fails on `shown`.
        seen.shown = halvo::test::gui::withModal<LumTitleStyleDialog>(start, [&](LumTitleStyleDialog* dialog) {
            seen.title = dialog->titleLabel()->text();
            seen.okVisible = dialog->okButton()->isVisible();
            seen.cancelVisible = dialog->cancelButton()->isVisible();
            seen.parent = dialog->parentWidget();
            if (code == LumTitleStyleDialog::kOk && edit) edit();
            dialog->contentWidget()->slotSimulateClick(code);
        });
        return seen;
    }

    std::vector<EditorCall> calls_;
    std::string savedId_;
    bool cloud_ = false;  // a public-cloud login rather than a management server
    bool version2_ = false;
    std::string currentProject_ = "p1";  // the project the panel's loads bring
    std::string rootProject_ = "root";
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

// A recorder's camera in a group previews as that channel of the recorder's
// stream, while group playback always asks for the whole device (-1).
TEST_F(PanelGroupsTest, ARecordersCameraPreviewsByItsChannelAndPlaysBackWhole) {
    dl::RegionDevice camera;
    camera.monitor.edit().deviceId = "cam3";
    camera.monitor.edit().deviceName = "cam3";
    camera.monitor.edit().parentId = "nvr1";
    camera.monitor.edit().channelIndex = 3;
    camera.monitor.edit().hasPreviewPermission = true;
    camera.monitor.edit().hasPlaybackPermission = true;
    points_->putRegionDevice(camera);
    manager_->addGroup(group("r", "Recorder", "p1", {"cam3"}));
    openGroupTab();
    for (const int mode : {util::kModePreview, util::kModeDevicePlayback}) {
        SCOPED_TRACE(mode);
        panel_->setTreeMode(mode);
        panel_->slotLoadTreeFinish(0);
        panel_->groupTree()->expandAll();
        QSignalSpy previews(panel_.get(), &HalvoDeviceTreeWidget::signalPlayDeviceByBatch);
        QSignalSpy playbacks(panel_.get(), &HalvoDeviceTreeWidget::signalPlaybackDeviceByBatch);
        runGroupAction(0, 0);
        if (mode == util::kModePreview) {
            ASSERT_EQ(previews.count(), 1);
            EXPECT_EQ(previews.at(0).at(0).value<DeviceList>(), (DeviceList{qMakePair(QString("cam3"), 3)}));
        } else {
            ASSERT_EQ(playbacks.count(), 1);
            const PlaybackList sent = playbacks.at(0).at(0).value<PlaybackList>();
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(std::get<0>(sent[0]), "cam3");
            EXPECT_EQ(std::get<2>(sent[0]), -1);
        }
    }
}

// With the group tab open, a list of devices to check goes to the group
// tree: the members' boxes and their group's box follow, and the checked
// devices are read back from there.
TEST_F(PanelGroupsTest, CheckingByListTicksTheMembersOnTheGroupTab) {
    panel_->setTreeMode(util::kModeDevicePlayback);
    addGroup("a", {"d1", "d2"});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    QTreeWidgetItem* group = panel_->groupTree()->topLevelItem(0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->childCount(), 2);
    const struct {
        const char* name;
        DeviceList devices;
        bool checked;
        QStringList checkedIds;
        int groupState;
    } steps[] = {
        {"d1 checked", {{"d1", -1}}, true, {"d1"}, util::kPartlyChecked},
        {"d2 checked as well", {{"d2", -1}}, true, {"d1", "d2"}, util::kChecked},
        {"d1 unchecked", {{"d1", -1}}, false, {"d2"}, util::kPartlyChecked},
        {"a device of no group", {{"elsewhere", -1}}, true, {"d2"}, util::kPartlyChecked},
        {"both unchecked", {{"d1", -1}, {"d2", -1}}, false, {}, util::kUnchecked},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        panel_->setItemsChecked(step.devices, step.checked);
        QStringList ids;
        for (const auto& device : panel_->checkedDevices()) ids << device.first;
        EXPECT_EQ(ids.join(","), step.checkedIds.join(","));
        EXPECT_EQ(group->data(0, util::kRoleCheckState).toInt(), step.groupState);
    }
    EXPECT_TRUE(toasts().isEmpty());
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

TEST_F(PanelGroupsTest, AddGroupOpensTheEditorAndShowsTheSavedGroup) {
    QWidget page;
    QWidget middle(&page);
    panel_->setParent(&middle);
    // The panel is the fixture's: it leaves the page before the page goes.
    struct Release {
        QWidget* panel;
        ~Release() { panel->setParent(nullptr); }
    } release{panel_.get()};
    panel_->setTreeMode(util::kModePreview);
    panel_->slotLoadTreeFinish(0);
    page.show();
    openGroupTab();
    ASSERT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
    auto* add = panel_->findChild<QPushButton*>("btnAddGroup");
    ASSERT_NE(add, nullptr);

    // Cancelled: nothing changes.
    Seen seen = runDialog([&] { add->click(); }, LumTitleStyleDialog::kExit, nullptr);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QString::fromUtf8("添加分组"));
    EXPECT_FALSE(seen.okVisible);
    EXPECT_FALSE(seen.cancelVisible);
    EXPECT_EQ(seen.parent, &page);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].tree, panel_->model());
    EXPECT_EQ(calls_[0].mode, 0);
    EXPECT_EQ(calls_[0].groupId, "");
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
    EXPECT_EQ(panel_->groupTree()->topLevelItemCount(), 0);

    // Saved, here from the title bar's add button: the new group shows, open.
    point("d1");
    seen = runDialog([&] { panel_->findChild<QPushButton*>("btnAddDev")->click(); }, LumTitleStyleDialog::kOk, [&] {
        manager_->addGroup(group("new", "Fresh", "p1", {"d1"}));
        savedId_ = "new";
    });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    ASSERT_EQ(panel_->groupTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* item = panel_->groupTree()->topLevelItem(0);
    EXPECT_EQ(item->data(0, util::kRoleName).toString(), "Fresh");
    EXPECT_TRUE(item->isExpanded());
    EXPECT_EQ(item->childCount(), 1);
}

TEST_F(PanelGroupsTest, ManageGroupRebuildsItsItemInPlace) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("a", {"d1"});
    addGroup("b", {"d2"});
    addGroup("c", {});
    point("d3");
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    // Manage is the third entry in mode 1.
    Seen seen = runDialog([&] { runGroupAction(1, 2); }, LumTitleStyleDialog::kOk, [&] {
        CustomGroup* b = manager_->findGroup("b");
        b->GroupName = "Bravo";
        b->devices.push_back({"d3", "name of d3", "b", 0});
    });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QString::fromUtf8("管理组内监控点"));
    EXPECT_EQ(seen.parent, panel_.get());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].mode, 1);
    EXPECT_EQ(calls_[0].groupId, "b");
    QTreeWidget* tree = panel_->groupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->data(0, util::kRoleName).toString(), "Bravo");
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->data(0, util::kRoleGroupMemberCount).toInt(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->data(0, util::kRoleName).toString(), "Group a");
    EXPECT_EQ(tree->topLevelItem(2)->data(0, util::kRoleName).toString(), "Group c");

    // Cancelled: the item stays as it was.
    seen = runDialog([&] { runGroupAction(0, 2); }, LumTitleStyleDialog::kCancel, nullptr);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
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

// Cancelling the question before a group with members goes keeps the group,
// in the manager and on the tab.
TEST_F(PanelGroupsTest, CancellingTheDeleteQuestionKeepsTheGroup) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("a", {"d1"});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    halvo::test::gui::ModalDeadline deadline;
    const bool asked = halvo::test::gui::withModal<LumWarningDialog>(
        [&] { runGroupAction(0, 4); }, [&](LumWarningDialog* question) { question->done(0); });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(deadline.expired());
    ASSERT_NE(manager_->findGroup("a"), nullptr);
    EXPECT_EQ(manager_->findGroup("a")->devices.size(), 1u);
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    ASSERT_EQ(panel_->groupTree()->topLevelItemCount(), 1);
    EXPECT_EQ(panel_->groupTree()->topLevelItem(0)->childCount(), 1);
}

// The question before a group with members goes runs its own event loop:
// a tree load that finishes meanwhile rebuilds every group item, and the
// answer acts on the group by its id, not on the item the menu was opened on.
// Its buttons say what they do: "删除" and "取消".
TEST_F(PanelGroupsTest, ATreeLoadWhileDeleteIsAskedRebuildsTheGroupsFirst) {
    const struct {
        const char* name;
        bool goneMeanwhile;  // the group left the store before the load ended
        std::vector<std::string> left;
    } rows[] = {
        {"the group is still there", false, {"b"}},
        {"the group went meanwhile", true, {"b"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        manager_->removeGroup("a");
        manager_->removeGroup("b");
        panel_->setTreeMode(util::kModePreview);
        addGroup("a", {"d1"});
        addGroup("b", {"d2"});
        panel_->slotLoadTreeFinish(0);
        openGroupTab();
        ASSERT_EQ(panel_->groupTree()->topLevelItemCount(), 2);
        halvo::test::gui::ModalDeadline deadline;
        QString okText, cancelText;
        const bool asked = halvo::test::gui::withModal<LumWarningDialog>(
            [&] { runGroupAction(0, 4); },
            [&](LumWarningDialog* question) {
                const auto* ok = question->findChild<QPushButton*>("btnOK");
                const auto* cancel = question->findChild<QPushButton*>("btnCancel");
                if (ok && ok->isVisible()) okText = ok->text();
                if (cancel && cancel->isVisible()) cancelText = cancel->text();
                if (row.goneMeanwhile) manager_->removeGroup("a");
                panel_->slotLoadTreeFinish(0);
                question->done(1);
            });
        EXPECT_TRUE(asked);
        EXPECT_FALSE(deadline.expired());
        EXPECT_EQ(okText, QString::fromUtf8("删除"));
        EXPECT_EQ(cancelText, QString::fromUtf8("取消"));
        std::vector<std::string> left;
        for (const CustomGroup& g : manager_->groups()) left.push_back(g.GroupID);
        EXPECT_EQ(left, row.left);
        QTreeWidget* tree = panel_->groupTree();
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->data(0, util::kRoleName).toString(), "Group b");
    }
}

// Another user signs in, and no load has ended yet (he may have no project
// to load): the group tab shows none of the groups of the user before,
// whether it was in front at the change or is opened after it, so none of
// their members is there to click and play in this user's session.
TEST_F(PanelGroupsTest, AnotherUsersLoginTakesTheGroupsOfTheUserBeforeOffTheTab) {
    const struct {
        const char* name;
        bool groupTabInFront;  // at the change of user
    } rows[] = {{"group tab in front", true}, {"device tab in front", false}};
    std::string folder;
    HalvoDeviceTreeLoader::Environment env;
    env.isCloudLogin = [] { return false; };
    env.currentUserFolder = [&folder] { return folder; };
    env.monitorPoints = points_;
    env.monitorPointsMutex = &mutex_;
    const std::shared_ptr<HalvoDeviceTreeLoader> loader = HalvoDeviceTreeLoader::create(env);
    panel_->setTreeMode(util::kModePreview);
    panel_->loadTree(loader.get());
    QSignalSpy clicks(panel_.get(), qOverload<QString>(&HalvoDeviceTreeWidget::signalClickDevice));
    int users = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        folder = "/data/user" + std::to_string(users++);
        loader->resetForCurrentUser();
        manager_->removeGroup("a");
        addGroup("a", {"d1", "d2"});
        panel_->slotLoadTreeFinish(0);
        openGroupTab();
        ASSERT_EQ(panel_->groupTree()->topLevelItemCount(), 1);
        if (!row.groupTabInFront) panel_->findChild<QRadioButton*>("btnDeviceTab")->click();

        // The login resets the tree loader before the next user's groups
        // are read: the manager still holds the groups of the user before.
        folder = "/data/user" + std::to_string(users++);
        loader->resetForCurrentUser();
        manager_->removeGroup("a");
        if (!row.groupTabInFront) openGroupTab();
        QTreeWidget* tree = panel_->groupTree();
        EXPECT_EQ(tree->topLevelItemCount(), 0) << "the user before's groups are on this user's tab";
        EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
        const QModelIndex group = tree->model()->index(0, 0);
        if (group.isValid()) {
            panel_->slotGroupClickTreeItem(tree->model()->index(0, 0, group));
            EXPECT_EQ(clicks.count(), 0) << "a member of the user before's group plays";
        }
    }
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

// Under a management server whose custom groups are one set for the whole
// server, a group holds cameras of several projects, and a load brings only
// the current project's: a member is known gone only after a load of all
// the groups can hold. Kept members show (offline) and stay in the file.
TEST_F(PanelGroupsTest, AMemberOutsideTheLoadedProjectStaysInItsGroup) {
    const struct {
        const char* name;
        bool version2;
        std::string groupsProject;  // the manager's; empty: every group of the file
        std::string loaded;         // the current project, whose tree was loaded
        std::vector<std::string> kept;
    } rows[] = {
        {"server-wide groups, a sub-project loaded", false, "", "sub", {"a1", "b1"}},
        {"server-wide groups, the root project loaded", false, "", "root", {"a1"}},
        {"one project's groups, another project loaded", true, "p1", "p2", {"a1", "b1"}},
        {"one project's groups, that project loaded", true, "p1", "p1", {"a1"}},
    };
    panel_->setTreeMode(util::kModeSingleChoice);
    point("a1");  // b1 has no monitor point in the loaded tree
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        manager_->setProjectId("");
        manager_->groups().clear();
        ASSERT_EQ(manager_->save(), 0);
        version2_ = row.version2;
        currentProject_ = row.loaded;
        manager_->setProjectId(row.groupsProject);
        manager_->addGroup(group("g", "Gate", row.groupsProject, {"a1", "b1"}));
        panel_->slotLoadTreeFinish(0);
        openGroupTab();

        QTreeWidget* tree = panel_->groupTree();
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        std::vector<std::string> shown;
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            const QTreeWidgetItem* member = tree->topLevelItem(0)->child(i);
            shown.push_back(member->data(0, util::kRoleDeviceId).toString().toStdString());
            if (shown.back() == "b1") {
                EXPECT_FALSE(member->data(0, util::kRoleOnline).toBool());
            }
        }
        EXPECT_EQ(shown, row.kept) << "on the tab";
        ASSERT_EQ(manager_->save(), 0);
        ASSERT_EQ(manager_->load(), 0);
        ASSERT_NE(manager_->findGroup("g"), nullptr);
        EXPECT_EQ(ids(manager_->findGroup("g")->devices), row.kept) << "in the file";
        panel_->findChild<QRadioButton*>("btnDeviceTab")->click();
    }
}

// A reload (a project switch) with the group tab in front: until the load
// ends, the tab's groups may be the project's before, so the tree takes no
// click; the end of the load gives it back.
TEST_F(PanelGroupsTest, TheGroupTreeTakesNoClickWhileTheTreeReloads) {
    panel_->setTreeMode(util::kModePreview);
    addGroup("a", {"d1"});
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    QTreeWidget* tree = panel_->groupTree();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    const auto menuShown = [this] {
        for (QMenu* m : panel_->findChildren<QMenu*>()) {
            if (m->isVisible()) return true;
        }
        return false;
    };
    // A right click on the group as the window system delivers it, which is
    // what opens the context menu.
    const auto rightClickGroup = [&] {
        const QPoint at = tree->visualItemRect(tree->topLevelItem(0)).center();
        QWidget* window = panel_->window();
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                          tree->viewport()->mapTo(window, at));
    };
    const struct {
        const char* name;
        bool reloading;
    } rows[] = {{"reloading", true}, {"loaded again", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.reloading) {
            panel_->resetGroupView();
        } else {
            panel_->slotLoadTreeFinish(0);
        }
        EXPECT_EQ(tree->isEnabled(), !row.reloading);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        rightClickGroup();
        EXPECT_EQ(menuShown(), !row.reloading);
        for (QMenu* m : panel_->findChildren<QMenu*>()) m->hide();
    }
    EXPECT_EQ(manager_->groupCount(), 1);
}

// The group tab tells the login kind as the device tab does: in the
// cloud-storage tree of a public-cloud login, a group reads how many of its
// members keep cloud recordings and are online, not (0/0).
TEST_F(PanelGroupsTest, AGroupOfTheCloudStorageTreeReadsItsCloudCounts) {
    cloud_ = true;
    panel_->setTreeMode(util::kModeCloudPlayback);
    point("d1", true);
    point("d2", false);
    manager_->addGroup(group("a", "Group a", "p1", {"d1", "d2"}));
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    QTreeWidget* tree = panel_->groupTree();
    const QRect row = tree->visualItemRect(tree->topLevelItem(0));
    const QImage shot = tree->viewport()->grab().toImage();
    const QColor background = shot.pixelColor(row.right() - 2, row.top() + 2);
    const auto reads = [&](const char* count) {
        return halvo::test::devicetree::bestMatch(
            shot, row,
            halvo::test::devicetree::writtenText("Group a", QString::fromLatin1(count), QColor("#333333"),
                                                 background));
    };
    EXPECT_LT(reads("(1/2)"), 0.5) << halvo::test::gui::keepPicture(shot, "group-cloud-counts");
    EXPECT_GT(reads("(0/0)"), 0.5);
}

// A panel that may not be used (the project's service does not answer)
// opens no storage chooser from a group member either, and its title bar
// and the chooser are disabled; once usable again the same right click on
// the member's name opens the chooser.
TEST_F(PanelGroupsTest, ARightClickOnAMemberOpensTheStorageChooserOnlyWhileThePanelIsUsable) {
    panel_->setTreeMode(util::kModeDevicePlayback);
    point("d1", true, {{1, "N1", "recorder A", ""}, {1, "N2", "recorder B", ""}});
    manager_->addGroup(group("a", "Group a", "p1", {"d1"}));
    panel_->slotLoadTreeFinish(0);
    openGroupTab();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    QTreeWidget* tree = panel_->groupTree();
    QTreeWidgetItem* member = tree->topLevelItem(0)->child(0);
    ASSERT_NE(member, nullptr);
    QWidget* title = panel_->findChild<QWidget*>("deviceListTitle");
    ASSERT_NE(title, nullptr);
    const struct {
        const char* name;
        bool operable;
    } rows[] = {{"not usable", false}, {"usable", true}, {"not usable again", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        panel_->storageDialog()->hide();
        panel_->setOperable(row.operable);
        // Painted as a person would see it: the delegate knows where the name is.
        tree->viewport()->grab();
        const QRect r = tree->visualItemRect(member);
        QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(r.left() + 70, r.center().y()));
        EXPECT_EQ(panel_->storageDialog()->isVisible(), row.operable);
        EXPECT_EQ(panel_->storageDialog()->isEnabled(), row.operable);
        EXPECT_EQ(title->isEnabled(), row.operable);
    }
}

}  // namespace
