// The custom-group tree over a real custom group manager and monitor
// points, offscreen: the loading overlay, building with and without
// dropping lost members, the 16-tick limit, search, the in-place rename,
// and drops sent as Qt's drag events to the view.

#include "app/devicetree/halvo_custom_group_tree_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/devicetree/custom_group_tree_fixture.h"
#include "ui/widgets/lum_progress_dialog.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace dl = kbusiness::HalvoBusiness::deviceList;

class GroupTreeTest : public halvo::test::devicetree::CustomGroupTreeFixture {
protected:
    void SetUp() override {
        CustomGroupTreeFixture::SetUp();
        tree_->resize(300, 600);
        tree_->show();
    }
    enum Where { kAbove, kOnto, kBelow };
    // Presses on `dragged`, then moves to `where` on `target` and drops
    // there, as Qt delivers a drag to the view.
    void drag(QTreeWidgetItem* dragged, QTreeWidgetItem* target, Where where) {
        tree_->scrollToItem(target);
        QTest::mousePress(tree_->viewport(), Qt::LeftButton, {}, tree_->visualItemRect(dragged).center());
        dropOn(target, where);
        QTest::mouseRelease(tree_->viewport(), Qt::LeftButton, {}, tree_->visualItemRect(target).center());
    }
    // A drag entering, moving and dropping at `where` on `target`, with the
    // item-view data any Qt view's drag carries.
    void dropOn(QTreeWidgetItem* target, Where where) {
        const QRect rect = tree_->visualItemRect(target);
        const int offsets[] = {0, rect.height() / 2, rect.height() - 1};
        const QPoint at(rect.center().x(), rect.top() + offsets[where]);
        QMimeData mime;
        mime.setData("application/x-qabstractitemmodeldatalist", "1");
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tree_->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tree_->viewport(), &move);
        QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tree_->viewport(), &drop);
    }
};

// The loading overlay is made with the tree, hidden, and turns the trees'
// own spinner once loading starts.
TEST_F(GroupTreeTest, TheLoadingOverlayTurnsTheTreesSpinner) {
    LumProgressDialog* overlay = tree_->loadingOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->animationPath(), QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif"));
    tree_->showLoading(true);
    EXPECT_TRUE(tree_->isLoading());
    EXPECT_TRUE(overlay->animation()->isValid()) << "the spinner is in the resources";
    EXPECT_EQ(overlay->animation()->state(), QMovie::Running);
    tree_->hideLoading();
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(GroupTreeTest, LostMembersLeaveTheManagerOnlyWhenAskedTo) {
    manager_->addGroup(group("a", "Alpha", "p1", {"d1", "gone"}));
    point("d1");
    tree_->loadGroups(false);
    EXPECT_EQ(treeShape(), "a:d1");  // a lost point has no preview right
    EXPECT_EQ(shape(), "a:d1,gone");
    tree_->clear();
    tree_->setTreeMode(util::kModeSingleChoice);
    tree_->loadGroups(false);
    EXPECT_EQ(treeShape(), "a:d1,gone");  // shown offline where rights do not count
    EXPECT_FALSE(top(0)->child(1)->data(0, util::kRoleOnline).toBool());
    tree_->clear();
    tree_->loadGroups(true);
    EXPECT_EQ(shape(), "a:d1");
}

TEST_F(GroupTreeTest, MemberOntoAnotherGroupIsFirstThereAndSurvivesSaveAndLoad) {
    fill();
    drag(top(1)->child(0), top(0), kOnto);  // d4 onto Alpha
    EXPECT_EQ(treeShape(), "a:d4,d1,d2,d3 b: c:");
    EXPECT_EQ(shape(), treeShape());
    EXPECT_EQ(top(0)->data(0, util::kRoleOnlineCount).toInt(), 4);
    EXPECT_EQ(top(1)->data(0, util::kRoleOnlineCount).toInt(), 0);
    ASSERT_EQ(manager_->save(), 0);
    auto again = make();
    ASSERT_EQ(again->load(), 0);
    ASSERT_FALSE(again->groups().empty());
    EXPECT_EQ(again->groups()[0].devices.at(0).DeviceID, "d4");
}

TEST_F(GroupTreeTest, MemberOntoAGroupThatHasItLeavesOneItem) {
    manager_->addGroup(group("a", "Alpha", "p1", {"d1"}));
    manager_->addGroup(group("b", "Beta", "p1", {"d1", "d2"}));
    point("d1");
    point("d2");
    tree_->loadGroups(true);
    tree_->expandAll();
    drag(top(1)->child(0), top(0), kOnto);
    EXPECT_EQ(treeShape(), "a:d1 b:d2");
    EXPECT_EQ(shape(), treeShape());
}

TEST_F(GroupTreeTest, RefusedDropsChangeNothing) {
    fill();
    drag(top(1), top(0), kOnto);  // a group onto a group
    drag(top(0)->child(0), top(2), kBelow);  // a member below a group
    EXPECT_EQ(toasts(), (QStringList{QString::fromUtf8("不能将分组移到分组中"), QString::fromUtf8("请拖到某个分组中")}));
    EXPECT_EQ(treeShape(), "a:d1,d2,d3 b:d4 c:");
    EXPECT_EQ(shape(), treeShape());
}

// A press whose release went elsewhere (a right press opens the menu, which
// takes it), then a reload that rebuilds every row: a later drop from
// another view finds no pressed row, rather than the deleted one.
TEST_F(GroupTreeTest, ARowPressedBeforeAReloadIsNotMovedByALaterDrop) {
    fill();
    QTest::mousePress(tree_->viewport(), Qt::RightButton, {}, tree_->visualItemRect(top(1)->child(0)).center());
    tree_->clear();
    tree_->loadGroups(true);
    tree_->expandAll();
    dropOn(top(0), kOnto);
    EXPECT_EQ(treeShape(), "a:d1,d2,d3 b:d4 c:");
    EXPECT_EQ(shape(), treeShape());
}

// A right press opens the menu at once, which takes its release: a later drop
// from another view finds no pressed row and moves nothing.
TEST_F(GroupTreeTest, ARowRightClickedForItsMenuIsNotMovedByALaterDrop) {
    fill();
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy menus(tree_.get(), &QWidget::customContextMenuRequested);
    const QPoint at = tree_->visualItemRect(top(2)).center();
    QTest::mousePress(tree_->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree_->viewport(), &menu);
    ASSERT_EQ(menus.count(), 1);
    dropOn(top(0), kAbove);
    EXPECT_EQ(treeShape(), "a:d1,d2,d3 b:d4 c:");
    EXPECT_EQ(shape(), treeShape());
}

TEST_F(GroupTreeTest, FirstGroupBelowTheThirdEndsLast) {
    fill();
    tree_->collapseAll();
    drag(top(0), top(2), kBelow);
    EXPECT_EQ(treeShape(), "b:d4 c: a:d1,d2,d3");
    EXPECT_EQ(shape(), treeShape());
}

TEST_F(GroupTreeTest, TickingStopsAtSixteenWithOneToast) {
    // Ten ticked in one group, then a group of twenty: six more fit.
    std::vector<std::string> ten;
    std::vector<std::string> twenty;
    for (int i = 0; i < 30; ++i) {
        (i < 10 ? ten : twenty).push_back("m" + std::to_string(i));
        point("m" + std::to_string(i));
    }
    manager_->addGroup(group("ten", "Ten", "p1", ten));
    manager_->addGroup(group("big", "Big", "p1", twenty));
    tree_->setTreeMode(util::kModeDevicePlayback);
    tree_->loadGroups(true);
    tree_->onCheckClicked(tree_->indexOfItem(top(0)));
    EXPECT_EQ(tree_->checkedDevices().size(), 10);
    tree_->onCheckClicked(tree_->indexOfItem(top(1)));
    EXPECT_EQ(tree_->checkedDevices().size(), 16);
    EXPECT_EQ(top(1)->child(5)->data(0, util::kRoleCheckState).toInt(), util::kChecked);
    EXPECT_EQ(top(1)->child(6)->data(0, util::kRoleCheckState).toInt(), util::kUnchecked);
    EXPECT_EQ(toasts().size(), 1);
}

// Cloud-storage playback plays one device at a time: each tick takes the
// one before away, so a ticked group is left with its last member only and
// the group itself is never ticked.
TEST_F(GroupTreeTest, CloudPlaybackKeepsOneTick) {
    fill();
    tree_->setTreeMode(util::kModeCloudPlayback);
    const auto ticked = [this] {
        std::string out;
        for (const auto& pair : tree_->checkedDevices()) out += (out.empty() ? "" : ",") + pair.first.toStdString();
        return out;
    };
    tree_->onCheckClicked(tree_->indexOfItem(top(1)->child(0)));
    EXPECT_EQ(ticked(), "d4");
    tree_->onCheckClicked(tree_->indexOfItem(top(0)->child(0)));
    EXPECT_EQ(ticked(), "d1");
    tree_->onCheckClicked(tree_->indexOfItem(top(0)));
    EXPECT_EQ(ticked(), "d3");
    EXPECT_EQ(top(0)->data(0, util::kRoleCheckState).toInt(), util::kUnchecked);
    EXPECT_EQ(top(1)->data(0, util::kRoleCheckState).toInt(), util::kUnchecked);
    tree_->onCheckClicked(tree_->indexOfItem(top(0)->child(2)));
    EXPECT_EQ(ticked(), "");
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(GroupTreeTest, SearchIgnoresCaseAndClearingShowsAll) {
    fill();
    top(0)->child(1)->setData(0, util::kRoleName, "xAbCx");
    EXPECT_EQ(tree_->search("abc"), 1);
    EXPECT_FALSE(top(0)->isHidden());
    EXPECT_FALSE(top(0)->child(1)->isHidden());
    EXPECT_TRUE(top(0)->child(0)->isHidden());
    EXPECT_TRUE(top(1)->isHidden());
    EXPECT_EQ(tree_->search(""), 0);
    EXPECT_FALSE(top(1)->isHidden());
    EXPECT_FALSE(top(0)->child(0)->isHidden());
}

// The name editor as the operator uses it: typed keys, then Return.
struct RenameCase {
    const char* what;
    std::string typed;     // replaces the selected name
    std::string expected;  // the group's name afterwards, in the item and the manager
    int toastCount;        // toasts while typing and on Return
    const char* lastToast; // null: any text (the check's own wording)
};

// A character past the 32 bytes goes whole, also one of two UTF-16 units
// (an emoji committed by an input method): half of it left behind would be
// saved as "?".
TEST_F(GroupTreeTest, RenameInPlaceCutsWholeCharacters) {
    fill();
    toasts_->clear();
    tree_->startRename(top(0));
    QLineEdit* editor = tree_->renameEditor();
    ASSERT_NE(editor, nullptr);
    const QString name = QString::fromUtf8("分组一二三四五六七八");  // 30 bytes
    editor->setText(name);
    editor->insert(QString::fromUtf8("😀"));
    EXPECT_EQ(editor->text(), name);
    EXPECT_EQ(editor->cursorPosition(), name.size());
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(top(0)->data(0, util::kRoleName).toString(), name);
    EXPECT_EQ(QString::fromStdString(manager_->findGroup("a")->GroupName), name);
    EXPECT_EQ(toasts().size(), 1) << toasts().join("|").toStdString();
}

TEST_F(GroupTreeTest, RenameInPlaceKeepsTheRulesOfAName) {
    const RenameCase cases[] = {
        {"a new name", "Delta <b>", "Delta <b>", 0, nullptr},
        {"the same name", "Alpha", "Alpha", 0, nullptr},
        {"another group's name", "Beta", "Alpha", 1, "分组名已存在"},
        {"33 characters lose the 33rd", std::string(33, 'x'), std::string(32, 'x'), 1, nullptr},
        {"no name at all", "", "Alpha", 1, nullptr},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.what);
        manager_->groups().clear();
        tree_->clear();
        fill();
        toasts_->clear();
        tree_->startRename(top(0));
        QLineEdit* editor = tree_->renameEditor();
        ASSERT_NE(editor, nullptr);
        // The editor sits over the group's row and shows its name.
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(tree_->visualItemRect(top(0)).intersects(editor->geometry()));
        EXPECT_EQ(editor->text(), "Alpha");
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, QString::fromStdString(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(tree_->renameEditor(), nullptr);
        EXPECT_EQ(tree_->itemWidget(top(0), 0), nullptr);
        EXPECT_EQ(top(0)->data(0, util::kRoleName).toString().toStdString(), c.expected);
        EXPECT_EQ(manager_->findGroup("a")->GroupName, c.expected);
        ASSERT_EQ(toasts().size(), c.toastCount) << toasts().join("|").toStdString();
        if (c.toastCount > 0) {
            EXPECT_FALSE(toasts().last().isEmpty());
            if (c.lastToast) {
                EXPECT_EQ(toasts().last(), QString::fromUtf8(c.lastToast));
            }
        }
    }
    // A renamed group's tool tip shows the name as text, not markup.
    manager_->groups().clear();
    tree_->clear();
    fill();
    tree_->startRename(top(0));
    tree_->renameEditor()->setText("<i>x</i>");
    tree_->slotRenameFinishEdit();
    EXPECT_EQ(top(0)->toolTip(0), QString("<i>x</i>").toHtmlEscaped());
}

TEST_F(GroupTreeTest, AGroupTakenAwayWhileRenamingLeavesNoEditorBehind) {
    fill();
    tree_->startRename(top(1));
    ASSERT_NE(tree_->renameEditor(), nullptr);
    tree_->removeGroupItem(top(1));
    EXPECT_EQ(tree_->renameEditor(), nullptr);
    tree_->slotRenameFinishEdit();  // late focus loss: nothing to do
    EXPECT_EQ(manager_->findGroup("b"), nullptr);
    EXPECT_EQ(shape(), "a:d1,d2,d3 c:");
    // A rebuilt item has no editor either.
    tree_->startRename(top(0));
    tree_->refreshGroupItem(top(0));
    EXPECT_EQ(tree_->renameEditor(), nullptr);
    EXPECT_EQ(top(0)->childCount(), 3);
}

// A group id the manager no longer holds: adding or rebuilding its item does
// nothing, and asks for no playback update.
TEST_F(GroupTreeTest, AGroupTheManagerNoLongerHoldsIsNeitherAddedNorRebuilt) {
    fill();
    const std::string before = treeShape();
    ASSERT_EQ(before, "a:d1,d2,d3 b:d4 c:");
    QTreeWidgetItem* kept = top(1);
    manager_->removeGroup("b");
    QSignalSpy updates(tree_.get(), &HalvoCustomGroupTreeWidget::signalNeedUpdatePlaybackStatus);
    tree_->refreshGroupItem(kept);
    tree_->addGroupItem(QStringLiteral("b"));
    tree_->addGroupItem(QStringLiteral("never"));
    EXPECT_EQ(treeShape(), before);
    EXPECT_EQ(top(1), kept);
    EXPECT_EQ(updates.count(), 0);
}

}  // namespace
