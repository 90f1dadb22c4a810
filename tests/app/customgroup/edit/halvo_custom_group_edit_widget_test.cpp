// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "app/registry/service_registry.h"
// clang-format off
#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "app/customgroup/edit/custom_group_edit_roles.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/app/customgroup/edit/tree_item_builder.h"
#include "tests/support/child_process.h"
#include "ui/widgets/lum_toast_dialog.h"

namespace {

using namespace HalvoDeviceTreeModelUtil;

using halvo::test::customgroup::node;

// A project with two regions: 东门区域 (d1 d2 d3) and 西门 (d4 d5).
void buildTree(QStandardItemModel& tree) {
    // The rows are built by the same helper the other editor tests use, so each one starts
    // unchecked, and its kind, not its depth, tells regions and devices apart.
    QStandardItem* project = node(kProject, "项目A");
    QStandardItem* east = node(kRegion, "东门区域");
    for (int i = 1; i <= 3; ++i) east->appendRow(node(kDevice, QString("东门摄像机%1").arg(i), QString("d%1").arg(i)));
    QStandardItem* west = node(kRegion, "西门");
    west->appendRow(node(kDevice, "西门摄像机4", "d4"));
    // The one device with a Latin name that lacks its region's name. A search for "yard" must
    // match it whatever the case and leave its neighbour 西门摄像机4 out.
    west->appendRow(node(kDevice, "Yard cam 5", "d5"));
    project->appendRow(east);
    project->appendRow(west);
    tree.appendRow(project);
}

// A device is stored as "stored " plus its id, so d2 becomes "stored d2", a name no tree row has.
// That tells a name kept by the group from one read from the tree, and gives the added-list search
// a text to find.
CustomGroup group(const std::string& id, const std::string& name, const std::vector<std::string>& devices = {}) {
    CustomGroup g;
    g.GroupID = id;
    g.GroupName = name;
    for (const std::string& d : devices) g.devices.push_back({d, "stored " + d, id, 0});
    return g;
}

// Drives the real editor over a small tree, with the manager that the service registry hands out.
// That manager is shared with the rest of the process, so groups left in it would change the
// proposed name and the group count of the next test.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        buildTree(tree_);
        manager_ = ServiceRegistry::instance().customGroupManager();
        manager_->groups().clear();
        // Built last, once the tree is full and the groups are empty, so that the editor never
        // sees leftovers of another test.
        editor_ = std::make_unique<HalvoCustomGroupEditWidget>(&tree_);
    }
    void TearDown() override {
        // The editor goes before the groups are cleared, and before tree_, which it was given a
        // pointer to.
        editor_.reset();
        manager_->groups().clear();
    }
    // Finds a widget by type and object name. A widget renamed in the form still compiles here and
    // fails only at run time, with the name it was asked for in the message.
    template <typename T>
    T* child(const char* name) {
        T* found = editor_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* name() { return child<QLineEdit>("groupNameLineEdit"); }
    QLabel* error() { return child<QLabel>("labelError"); }
    QPushButton* save() { return child<QPushButton>("btnSave"); }
    QTreeView* toAdd() { return child<QTreeView>("toAddTreeView"); }
    QTreeView* added() { return child<QTreeView>("addedTreeView"); }
    // The editor shows a copy of the tree, so indexes and check states must be read from this
    // model and not from tree_. The cast holds only while the view sits directly on a standard
    // item model.
    QStandardItemModel* toAddModel() { return static_cast<QStandardItemModel*>(toAdd()->model()); }
    QStandardItemModel* addedModel() { return static_cast<QStandardItemModel*>(added()->model()); }
    // The match stops at its first hit, so the size check catches a missing name but not a double
    // one. Names in the tree must stay unique. Without a hit the result is an invalid index.
    QModelIndex toAddIndex(const QString& nameText) {
        const QModelIndexList hits = toAddModel()->match(toAddModel()->index(0, 0), kRoleName, nameText, 1,
                                                         Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(hits.size(), 1) << nameText.toStdString();
        return hits.value(0);
    }
    // Reads the row's own hidden flag. A device under a collapsed region still counts as not
    // hidden.
    bool hiddenInToAdd(const QModelIndex& index) { return toAdd()->isRowHidden(index.row(), index.parent()); }
    void checkInToAdd(const QString& nameText) {
        auto* delegate = static_cast<HalvoDeviceItemDelegate*>(toAdd()->itemDelegate());
        // Emits the delegate's signal in place of a mouse click, so the row need not be expanded,
        // painted or even on screen.
        Q_EMIT delegate->signalClickCheck(toAddIndex(nameText));
    }
    QStringList addedIds() {
        QStringList ids;
        for (int r = 0; r < addedModel()->rowCount(); ++r) ids << addedModel()->item(r)->data(kRoleDeviceId).toString();
        return ids;
    }
    // A real click on the check box of an added row.
    void clickAddedRow(int row) {
        added()->viewport()->repaint();
        const QRect rect = added()->visualRect(addedModel()->index(row, 0));
        // 28 pixels from the row's left edge has to land inside the check box. If the delegate's
        // layout shifts, this offset must follow it.
        QTest::mouseClick(added()->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 28, rect.center().y()));
    }
    // Tests that type into a focused field or click on rows call this first, since a widget that
    // is not shown cannot hold the focus.
    void showEditor() {
        editor_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    }

    // Declared before editor_ so that it is destroyed after it.
    QStandardItemModel tree_;
    std::shared_ptr<HalvoCustomGroupManager> manager_;
    std::unique_ptr<HalvoCustomGroupEditWidget> editor_;
};

TEST_F(EditorTest, NewGroupProposesTheNextNameAndWaitsForDevices) {
    for (int i = 1; i <= 3; ++i) manager_->addGroup(group("g" + std::to_string(i), "G" + std::to_string(i)));
    // Mode 0 opens the form for a new group; the other tests pass 1 with the id of a group to
    // edit.
    editor_->setEditGroup(0, "");
    // 分组1 to 分组3 are free, yet 分组4 is proposed: the number is the three groups held plus one, not
    // the first name nobody uses.
    EXPECT_EQ(name()->text(), "分组4");
    EXPECT_TRUE(error()->isHidden());
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_EQ(child<QStackedWidget>("toAddDeviceStackedWidget")->currentIndex(), 1);
    EXPECT_EQ(child<QStackedWidget>("addedDeviceStackedWidget")->currentIndex(), 0);
}

TEST_F(EditorTest, NameRules) {
    editor_->setEditGroup(0, "");
    showEditor();
    // The limit is 32 bytes of UTF-8. Eleven Chinese characters need 33, so the tenth is the last
    // one kept, at 30 bytes, while 32 ASCII letters just fit. What exceeds the limit is dropped
    // without a message; a name that breaks another rule stays in the field and gets one.
    const struct {
        const char* name;
        QString typed;
        QString kept;
        QString message;  // empty: accepted
    } kRows[] = {
        {"eleven Chinese characters", QString("一二三四五六七八九十十"), QString("一二三四五六七八九十"), {}},
        {"32 ASCII", QString(32, 'a'), QString(32, 'a'), {}},
        {"33 ASCII", QString(33, 'b'), QString(32, 'b'), {}},
        {"spaces only", "   ", "   ", "名称不能全是空格"},
        {"full-width comma", QString("东门") + QChar(0xFF0C) + "西门", QString("东门") + QChar(0xFF0C) + "西门",
         "输入字符不合法"},
        {"empty", "", "", "请输入字符"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // The last row types nothing, so its message can come only from this clear. It works
        // because the row before it leaves text in the field, and the clear is therefore a real
        // change.
        name()->clear();
        name()->setFocus();
        // One key event per character, as an input method commits them.
        for (const QChar c : row.typed) QTest::sendKeyEvent(QTest::Click, name(), Qt::Key_unknown, QString(c), {});
        EXPECT_EQ(name()->text(), row.kept);
        if (row.message.isEmpty()) {
            EXPECT_TRUE(error()->isHidden()) << error()->text().toStdString();
        } else {
            EXPECT_FALSE(error()->isHidden());
            EXPECT_EQ(error()->text(), row.message);
        }
        // No device has been moved in, so even an accepted name does not enable the button.
        EXPECT_FALSE(save()->isEnabled());
    }
}

// A paste is cut before the cursor until the name fits 32 bytes, however
// long it is (a paste of 20,000 characters once overflowed the stack).
TEST_F(EditorTest, APastedNameIsCutBeforeTheCursor) {
    editor_->setEditGroup(0, "");
    showEditor();
    // In the second row 东门 takes 6 bytes with the cursor after the first character. Of the 40
    // letters 26 remain, as 3 + 26 + 3 = 32, and the cursor ends at 1 + 26 = 27. In the third row
    // each character takes 4 bytes, so eight of nine fit; the cursor counts UTF-16 units, two for
    // each, hence 16.
    const struct {
        const char* name;
        QString before;
        int cursor;
        QString pasted;
        QString kept;
        int cursorAfter;
    } kRows[] = {
        {"20,000 characters", "", 0, QString(20000, 'x'), QString(32, 'x'), 32},
        {"inside a name", QString("东门"), 1, QString(40, 'a'), QString("东") + QString(26, 'a') + "门", 27},
        {"characters outside the basic plane", "", 0, QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"),
         QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"), 16},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        name()->setText(row.before);
        // Set after setText, which puts the cursor at the end of the text.
        name()->setCursorPosition(row.cursor);
        // The whole text goes in at the cursor in one edit, as a paste does, not character by
        // character as in the name rules test.
        name()->insert(row.pasted);
        EXPECT_EQ(name()->text(), row.kept);
        EXPECT_EQ(name()->cursorPosition(), row.cursorAfter);
        EXPECT_LE(name()->text().toUtf8().size(), 32);
    }
}

TEST_F(EditorTest, ManagedGroupHidesItsDevicesAndMovesInOnlyTheOthers) {
    manager_->addGroup(group("g1", "Gate", {"d2"}));
    editor_->setEditGroup(1, "g1");
    EXPECT_EQ(name()->text(), "Gate");
    EXPECT_EQ(addedIds(), QStringList{"d2"});
    EXPECT_TRUE(hiddenInToAdd(toAddIndex("东门摄像机2")));
    EXPECT_FALSE(hiddenInToAdd(toAddIndex("东门摄像机1")));
    // The stored group already has a name and a device, so it can be saved without any change.
    EXPECT_TRUE(save()->isEnabled());

    checkInToAdd("东门区域");
    // The region has three devices, but d2 is already a member and is not counted.
    EXPECT_EQ(child<QLabel>("labelToAddChooseNum")->text(), "已选：2");
    ASSERT_TRUE(child<QPushButton>("btnMoveIn")->isEnabled());
    QTest::mouseClick(child<QPushButton>("btnMoveIn"), Qt::LeftButton);
    // Devices moved in go behind the members already there, in the order of the tree: d2 stays
    // first, then d1 and d3.
    EXPECT_EQ(addedIds(), (QStringList{"d2", "d1", "d3"}));
    EXPECT_TRUE(hiddenInToAdd(toAddIndex("东门摄像机1")));
    // The click reached the hidden member too; it stays checked and out of
    // every count, so its region is left partly checked.
    EXPECT_EQ(toAddIndex("东门摄像机1").data(kRoleCheckState).toInt(), kUnchecked);
    EXPECT_EQ(toAddIndex("东门区域").data(kRoleCheckState).toInt(), kPartlyChecked);
    EXPECT_EQ(child<QLabel>("labelToAddChooseNum")->text(), "已选：0");
    EXPECT_FALSE(child<QPushButton>("btnMoveIn")->isEnabled());

    QTest::mouseClick(save(), Qt::LeftButton);
    const CustomGroup* saved = manager_->findGroup("g1");
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->devices.size(), 3u);
    EXPECT_EQ(saved->devices[1].DeviceID, "d1");
    // The name comes from the tree row, not from a stored entry, and the device takes the id of
    // the group being edited as its parent.
    EXPECT_EQ(saved->devices[1].DeviceName, "东门摄像机1");
    EXPECT_EQ(saved->devices[1].ParentGroupID, "g1");
}

TEST_F(EditorTest, CheckedRowsMoveUpInTheirOrder) {
    manager_->addGroup(group("g1", "Gate", {"a", "b", "c", "d"}));
    editor_->setEditGroup(1, "g1");
    showEditor();
    QPushButton* up = child<QPushButton>("btnMoveUp");
    clickAddedRow(0);
    // The top row has nothing above it to pass. The next click unticks it again, so that only b
    // and c are ticked for the move.
    EXPECT_FALSE(up->isEnabled());
    clickAddedRow(0);
    clickAddedRow(1);
    clickAddedRow(2);
    EXPECT_EQ(child<QLabel>("labelAddedChooseNum")->text(), "已选：2");
    EXPECT_EQ(child<QCheckBox>("addedHeaderCheckBox")->checkState(), Qt::PartiallyChecked);
    ASSERT_TRUE(up->isEnabled());
    QTest::mouseClick(up, Qt::LeftButton);
    // The ticked rows move as a block past the one row above them: a [b c] d becomes [b c] a d.
    EXPECT_EQ(addedIds(), (QStringList{"b", "c", "a", "d"}));
    // The block now starts at the top, so it cannot go further up, although both rows keep their
    // ticks.
    EXPECT_FALSE(up->isEnabled());
    EXPECT_EQ(addedModel()->item(0)->data(kRoleCheckState).toInt(), 2);
    EXPECT_EQ(addedModel()->item(1)->data(kRoleCheckState).toInt(), 2);
}

// Moving rows up and down and out keeps every row's check box under the
// mouse: each click on a box ticks or unticks its row.
TEST_F(EditorTest, CheckBoxesOfMovedRowsStillToggle) {
    std::vector<std::string> members;
    for (char c = 'a'; c <= 'l'; ++c) members.emplace_back(1, c);
    manager_->addGroup(group("g1", "Gate", members));
    editor_->setEditGroup(1, "g1");
    showEditor();
    const char* const moves[] = {"btnMoveUp", "btnMoveDown", "btnMoveUp", "btnMoveOut"};
    // Every fourth step moves one row out, so 24 steps take the twelve rows down to six. The limit
    // on the row count keeps the divisor below above zero.
    for (int step = 0; step < 24 && addedModel()->rowCount() > 2; ++step) {
        SCOPED_TRACE(step);
        const int rows = addedModel()->rowCount();
        // Picks from 1 to rows - 2, never the first or last row, so that moving up and moving down
        // are both possible. With 12 rows, step 3 gives 1 + 15 % 10 = 6.
        const int picked = 1 + (step * 5) % (rows - 2);
        clickAddedRow(picked);
        // Holds only if the row was unticked before the click, which the loop at the end of each
        // step sees to.
        ASSERT_EQ(addedModel()->item(picked)->data(kRoleCheckState).toInt(), 2);
        QTest::mouseClick(child<QPushButton>(moves[step % 4]), Qt::LeftButton);
        // Every row's box, clicked on and off again.
        for (int row = 0; row < addedModel()->rowCount(); ++row) {
            const int before = addedModel()->item(row)->data(kRoleCheckState).toInt();
            clickAddedRow(row);
            EXPECT_NE(addedModel()->item(row)->data(kRoleCheckState).toInt(), before) << "row " << row;
            clickAddedRow(row);
            EXPECT_EQ(addedModel()->item(row)->data(kRoleCheckState).toInt(), before)
                << "row " << row;
        }
        // A row moved up or down is still ticked. Left so, it would move along with the next pick,
        // or be unticked if it were picked itself.
        for (int row = 0; row < addedModel()->rowCount(); ++row) {
            if (addedModel()->item(row)->data(kRoleCheckState).toInt() == 2) clickAddedRow(row);
        }
    }
}

// Rows the added-list search hides stay hidden when checked rows move past
// them, and a hidden checked row that moves stays hidden too.
TEST_F(EditorTest, MovedRowsKeepTheAddedSearch) {
    manager_->addGroup(group("g1", "Gate", {"a", "b", "c", "d"}));
    editor_->setEditGroup(1, "g1");
    showEditor();
    // Ticked before the search starts, because b is hidden by it and could no longer be clicked.
    // That makes b the hidden checked row and c the visible one.
    clickAddedRow(1);
    clickAddedRow(2);
    QTest::mouseClick(child<QPushButton>("btnAddedSearch"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>("addedSearchLineEdit"), "stored c");
    struct Case {
        const char* button;
        QStringList order;
    };
    // The second case starts from the result of the first: b and c pass a on the way up, then pass
    // it again on the way down, which restores the first order.
    const Case cases[] = {{"btnMoveUp", {"b", "c", "a", "d"}}, {"btnMoveDown", {"a", "b", "c", "d"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QPushButton* move = child<QPushButton>(c.button);
        ASSERT_TRUE(move->isEnabled());
        QTest::mouseClick(move, Qt::LeftButton);
        ASSERT_EQ(addedIds(), c.order);
        for (int r = 0; r < addedModel()->rowCount(); ++r) {
            SCOPED_TRACE(addedIds().at(r).toStdString());
            // Hiding belongs to a row of the view, not to the item, so it has to be right for each
            // position after the move: only c may show, wherever it stands.
            EXPECT_EQ(added()->isRowHidden(r, QModelIndex()), addedIds().at(r) != "c");
        }
    }
}

TEST_F(EditorTest, TheEleventhGroupIsRefusedWithAToast) {
    for (int i = 1; i <= 10; ++i) manager_->addGroup(group("g" + std::to_string(i), "G" + std::to_string(i)));
    editor_->setEditGroup(0, "");
    showEditor();
    checkInToAdd("西门");
    QTest::mouseClick(child<QPushButton>("btnMoveIn"), Qt::LeftButton);
    // Without a device the button would be disabled and the click would do nothing, and the checks
    // below would then pass without any refusal.
    ASSERT_TRUE(save()->isEnabled());
    QSignalSpy done(editor_.get(), &LumTitleAbstractWidget::signalSimulateDone);
    QTest::mouseClick(save(), Qt::LeftButton);
    // The limit is met at the save, not when the form opens. No done signal means that the editor
    // stays open with its input.
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(manager_->groupCount(), 10);
    LumToastDialog* toast = LumToastDialog::instance();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->currentText(), "分组数量已达上限");
    // The toast is one shared instance, so its timer is run out by hand, in at most 200 calls, to
    // keep it from staying up into the next test.
    for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
}

TEST_F(EditorTest, RenamingOntoAnotherGroupIsRefusedAndItsOwnNameSaves) {
    manager_->addGroup(group("g1", "Gate", {"d1"}));
    manager_->addGroup(group("g2", "Yard", {"d4"}));
    editor_->setEditGroup(1, "g1");
    QSignalSpy done(editor_.get(), &LumTitleAbstractWidget::signalSimulateDone);
    name()->setText("Yard");
    QTest::mouseClick(save(), Qt::LeftButton);
    EXPECT_EQ(error()->text(), "分组名已存在");
    EXPECT_FALSE(error()->isHidden());
    EXPECT_EQ(done.count(), 0);
    // Gate is in use too, but by the group being edited, so the check for taken names has to leave
    // that group out.
    name()->setText("Gate");
    QTest::mouseClick(save(), Qt::LeftButton);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toInt(), 1);
}

// A group the manager does not know, or no longer knows by the time of the
// save: the dialog opens with nothing of it, and its save changes nothing.
TEST_F(EditorTest, AGroupTheManagerDoesNotHoldLeavesTheFormAndSavesNothing) {
    // The text the form has before any group is set; an unknown id must leave exactly this and not
    // an empty field.
    const QString formName = name()->text();
    editor_->setEditGroup(1, "gone");
    EXPECT_EQ(name()->text(), formName);
    EXPECT_EQ(addedIds(), QStringList{});
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_FALSE(hiddenInToAdd(toAddIndex("东门摄像机2")));
    EXPECT_FALSE(hiddenInToAdd(toAddIndex("西门摄像机4")));

    manager_->addGroup(group("g1", "Gate", {"d2"}));
    editor_->setEditGroup(1, "g1");
    // The group disappears between opening and saving. The editor keeps its own list of added
    // devices, so the form still works and the save button stays enabled.
    manager_->removeGroup("g1");
    checkInToAdd("西门");
    QTest::mouseClick(child<QPushButton>("btnMoveIn"), Qt::LeftButton);
    QSignalSpy done(editor_.get(), &LumTitleAbstractWidget::signalSimulateDone);
    ASSERT_TRUE(save()->isEnabled());
    QTest::mouseClick(save(), Qt::LeftButton);
    // The editor still reports that it is done, but the save must not bring the removed group
    // back.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toInt(), 1);
    EXPECT_EQ(manager_->groupCount(), 0);
    EXPECT_EQ(manager_->findGroup("g1"), nullptr);
}

TEST_F(EditorTest, ARegionSearchShowsItCollapsedWithItsDevices) {
    editor_->setEditGroup(0, "");
    showEditor();
    QTest::mouseClick(child<QPushButton>("btnToAddSearch"), Qt::LeftButton);
    QLineEdit* search = child<QLineEdit>("toAddSearchLineEdit");
    search->setText("东门区域");
    const QModelIndex east = toAddIndex("东门区域");
    EXPECT_FALSE(hiddenInToAdd(east));
    EXPECT_FALSE(toAdd()->isExpanded(east));
    // The search matches the region, not its devices. They stay unhidden so that opening the
    // region by hand shows them all.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(hiddenInToAdd(toAddIndex(QString("东门摄像机%1").arg(i))));
    EXPECT_TRUE(hiddenInToAdd(toAddIndex("西门")));

    search->setText("yard");
    EXPECT_FALSE(hiddenInToAdd(toAddIndex("Yard cam 5")));
    // Here the match is a device, so its region opens to show it, unlike a region that matches by
    // its own name.
    EXPECT_TRUE(toAdd()->isExpanded(toAddIndex("西门")));
    EXPECT_TRUE(hiddenInToAdd(toAddIndex("西门摄像机4")));

    search->setText("没有这个");
    auto* pages = child<QStackedWidget>("toAddDeviceStackedWidget");
    EXPECT_EQ(pages->currentIndex(), 2);
    auto* page = qobject_cast<QLabel*>(pages->currentWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(), "没有找到搜索结果");

    // Leaving the search also lifts the filter: 西门摄像机4 was hidden by both of the last two
    // searches.
    QTest::mouseClick(child<QPushButton>("btnToAddExitSearch"), Qt::LeftButton);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_FALSE(hiddenInToAdd(toAddIndex("西门摄像机4")));
}

// An input method that commits into a search field the operator is not in
// leaves it as it was.
TEST_F(EditorTest, InputMethodCommitsReachOnlyAFocusedSearchField) {
    editor_->setEditGroup(0, "");
    showEditor();
    // A field has the focus only in an active window, so the check on the search field further
    // down needs this.
    editor_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor_.get()));
    QLineEdit* search = child<QLineEdit>("toAddSearchLineEdit");
    name()->setFocus();
    auto commit = [&](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        // Sent straight to the field, past the focus rules of the window system, so it is the
        // field that has to turn the text away.
        QApplication::sendEvent(search, &event);
    };
    commit("东门");
    EXPECT_EQ(search->text(), "");
    // Opening the search moves the focus into its field, and from then on the same commit is
    // accepted.
    QTest::mouseClick(child<QPushButton>("btnToAddSearch"), Qt::LeftButton);
    ASSERT_TRUE(search->hasFocus());
    commit("东门");
    EXPECT_EQ(search->text(), "东门");
}

TEST_F(EditorTest, ANewGroupGetsItsIdFromTheClocks) {
    editor_->setEditGroup(0, "");
    checkInToAdd("Yard cam 5");
    QTest::mouseClick(child<QPushButton>("btnMoveIn"), Qt::LeftButton);
    QTest::mouseClick(save(), Qt::LeftButton);
    // The time comes from a separate process and not from the code under test. It is read after
    // the save, hence the two seconds of slack below.
    const long long now = std::stoll(halvo::test::runCommand({"date", "+%s"}).out);
    // The id is two numbers joined by a colon. The first is compared with the seconds since the
    // epoch; of the second only the form is checked.
    const QRegularExpressionMatch id =
        QRegularExpression("^(\\d+):(\\d+)$").match(QString::fromStdString(editor_->groupId()));
    ASSERT_TRUE(id.hasMatch()) << editor_->groupId();
    EXPECT_LE(std::llabs(id.captured(1).toLongLong() - now), 2);
    ASSERT_EQ(manager_->groupCount(), 1);
    const CustomGroup& made = manager_->groups()[0];
    EXPECT_EQ(made.GroupID, editor_->groupId());
    EXPECT_EQ(made.GroupName, "分组1");
    ASSERT_EQ(made.devices.size(), 1u);
    // The id is new with this group, so it has to be written into the devices as well.
    EXPECT_EQ(made.devices[0].ParentGroupID, made.GroupID);
}

}  // namespace
