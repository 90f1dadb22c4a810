// The device tree panel's add and manage dialogs with the real group
// editor as their body, offscreen: what the operator does in the dialog
// shows in the panel's group tab when the dialog closes.

// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "app/registry/service_registry.h"
// clang-format off
#include "app/customgroup/edit/custom_group_editor_factory.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>

#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/app/customgroup/edit/tree_item_builder.h"
#include "tests/support/gui/modal_dialog.h"
#include "ui/widgets/lum_title_style_dialog.h"

namespace {

using namespace HalvoDeviceTreeModelUtil;

using halvo::test::customgroup::node;

// Sets up a panel with one project, one region and two devices, with its group tab open. The panel
// and the tests share one group manager, so a change saved in a dialog can be checked in the tree
// and in the manager.
class PanelEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = ServiceRegistry::instance().customGroupManager();
        // The manager comes from the service registry and outlives the test. Groups left by one
        // test would show in the next, so they are cleared here and again in TearDown.
        manager_->groups().clear();
        HalvoDeviceTreeWidget::Environment env;
        env.isCloudLogin = [] { return false; };
        env.groupManager = manager_;
        // The factory under test is plugged in here; the panel calls it for the body of its
        // dialogs.
        env.makeGroupEditor = makeCustomGroupEditor;
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(env);
        // Members without monitor points show in this mode, as offline.
        panel_->setTreeMode(kModeSingleChoice);
        QStandardItem* project = node(kProject, "项目A");
        QStandardItem* east = node(kRegion, "东门");
        east->appendRow(node(kDevice, "东门摄像机1", "d1"));
        east->appendRow(node(kDevice, "东门摄像机2", "d2"));
        project->appendRow(east);
        panel_->model()->appendRow(project);
        // The rows were put into the model by hand, without a loader, so the end of loading has to
        // be announced by hand as well.
        panel_->slotLoadTreeFinish(0);
        panel_->show();
        panel_->findChild<QRadioButton*>("btnGroupTab")->click();
    }
    void TearDown() override {
        // The panel goes first, so that no tree is still showing the groups when they are cleared.
        panel_.reset();
        manager_->groups().clear();
    }
    // Runs `start`, which opens the dialog; once it shows, `inside` works
    // the editor as a person would.
    bool inDialog(const std::function<void()>& start, const std::function<void(HalvoCustomGroupEditWidget*)>& inside) {
        return halvo::test::gui::withModal<LumTitleStyleDialog>(start, [&](LumTitleStyleDialog* dialog) {
            // The cast gives null when the body is not the real editor. The dialog is then closed
            // at once, because a modal dialog left open would keep the call in `start` from
            // returning.
            auto* editor = qobject_cast<HalvoCustomGroupEditWidget*>(dialog->contentWidget());
            if (!editor) {
                dialog->slotButtonExitClick();
                return;
            }
            inside(editor);
            // Whatever the steps left open, the dialog ends here.
            if (dialog->isVisible()) dialog->slotButtonExitClick();
        });
    }
    // Ticks one device in the left tree and presses the button that moves ticked devices into the
    // group. The device is found by its exact name at any depth, starting from the first row.
    static void moveIn(HalvoCustomGroupEditWidget* editor, const QString& deviceName) {
        auto* toAdd = editor->findChild<QTreeView*>("toAddTreeView");
        auto* model = toAdd->model();
        const QModelIndexList hits =
            model->match(model->index(0, 0), kRoleName, deviceName, 1, Qt::MatchExactly | Qt::MatchRecursive);
        // The search stops at the first hit, so this proves that the name exists, not that it is
        // unique. A failed ASSERT leaves only this helper; the caller's next steps still run.
        ASSERT_EQ(hits.size(), 1);
        // The delegate's signal is sent directly in place of a click on the painted box, which
        // keeps the step free of pixel positions.
        Q_EMIT static_cast<HalvoDeviceItemDelegate*>(toAdd->itemDelegate())->signalClickCheck(hits[0]);
        QTest::mouseClick(editor->findChild<QPushButton*>("btnMoveIn"), Qt::LeftButton);
    }

    std::shared_ptr<HalvoCustomGroupManager> manager_;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
};

TEST_F(PanelEditorTest, AGroupMadeInTheAddDialogShowsInTheGroupTab) {
    // With no groups in the manager the panel starts on its empty page; the switch to the group
    // page after the save is part of what is tested.
    ASSERT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageNoGroups);
    const bool shown = inDialog([&] { panel_->findChild<QPushButton*>("btnAddGroup")->click(); },
                                [&](HalvoCustomGroupEditWidget* editor) {
                                    moveIn(editor, "东门摄像机2");
                                    editor->findChild<QLineEdit*>("groupNameLineEdit")->setText("Gate");
                                    QTest::mouseClick(editor->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
                                });
    ASSERT_TRUE(shown);
    ASSERT_EQ(manager_->groups().size(), 1u);
    EXPECT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageGroups);
    QTreeWidget* tree = panel_->groupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* item = tree->topLevelItem(0);
    EXPECT_EQ(item->data(0, kRoleName).toString(), "Gate");
    // The id of the new group is not known beforehand, so the item's role 285 is compared with
    // what the manager holds.
    EXPECT_EQ(item->data(0, 285).toString().toStdString(), manager_->groups()[0].GroupID);
    ASSERT_EQ(item->childCount(), 1);
    // Only d2 was moved in; d1 from the same region must not come along.
    EXPECT_EQ(item->child(0)->data(0, kRoleDeviceId).toString(), "d2");
    EXPECT_TRUE(item->isExpanded());
}

TEST_F(PanelEditorTest, DevicesMovedInTheManageDialogShowInTheGroupsItem) {
    CustomGroup g;
    g.GroupID = "g1";
    g.GroupName = "Gate";
    g.devices.push_back({"d1", "东门摄像机1", "g1", 0});
    manager_->addGroup(g);
    // The group was added to the manager behind the panel's back, so the tree has to be reloaded
    // before its item can be clicked.
    panel_->reloadGroupTree(false);
    QTreeWidget* tree = panel_->groupTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const bool shown = inDialog(
        [&] {
            // The slot takes a position, not an item, so the centre of the item's rectangle stands
            // for the click.
            panel_->slotRightClickGroup(tree->visualItemRect(tree->topLevelItem(0)).center());
            QMenu* menu = nullptr;
            // The menu is found by being visible, since the panel may own others that are closed.
            for (QMenu* m : panel_->findChildren<QMenu*>()) {
                if (m->isVisible()) menu = m;
            }
            ASSERT_NE(menu, nullptr);
            // Mode 2: manage, rename, delete.
            menu->actions().at(0)->trigger();
        },
        [&](HalvoCustomGroupEditWidget* editor) {
            // The manage dialog must open on the clicked group, with its name already filled in.
            EXPECT_EQ(editor->findChild<QLineEdit*>("groupNameLineEdit")->text(), "Gate");
            moveIn(editor, "东门摄像机2");
            QTest::mouseClick(editor->findChild<QPushButton*>("btnSave"), Qt::LeftButton);
        });
    ASSERT_TRUE(shown);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // The item is fetched after the dialog has closed and not kept from before, as a refresh of
    // the tree may replace its items.
    QTreeWidgetItem* item = tree->topLevelItem(0);
    ASSERT_EQ(item->childCount(), 2);
    // d1 was there before, so the device moved in comes second, at index 1.
    EXPECT_EQ(item->child(1)->data(0, kRoleDeviceId).toString(), "d2");
    EXPECT_EQ(manager_->findGroup("g1")->devices.size(), 2u);
}

}  // namespace
