// The search filter of the device trees over a small project, offscreen:
// which rows stay visible, which branches open, and the folded content of
// a matching region.

#include "app/devicetree/tree_view_filter.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTreeView>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;

// The item belongs to the model once appendRow has run, so the raw pointer returned stays valid
// only as long as the model keeps the row. The name is stored twice: as the item's text, which
// failure messages print, and under kRoleName, which the tests pass to the filter.
QStandardItem* add(QStandardItem* parent, int kind, const QString& name) {
    auto* item = new QStandardItem(name);
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    parent->appendRow(item);
    return item;
}

// Project
//   Lobby:   ABC-door, gate
//   Abc:     north, south, Inner: deep
//   Yard:    cam-abc (a multi-sensor device with channels ch-1, ch-2)
class TreeViewFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.setModel(&model);
        project = add(model.invisibleRootItem(), util::kProject, "Project");
        lobby = add(project, util::kRegion, "Lobby");
        door = add(lobby, util::kDevice, "ABC-door");
        gate = add(lobby, util::kDevice, "gate");
        abc = add(project, util::kRegion, "Abc");
        north = add(abc, util::kDevice, "north");
        south = add(abc, util::kDevice, "south");
        inner = add(abc, util::kRegion, "Inner");
        deep = add(inner, util::kDevice, "deep");
        yard = add(project, util::kRegion, "Yard");
        // The stored name is "twin", so a search for "abc" finds nothing under Yard and the whole
        // branch is hidden.
        dual = add(yard, util::kDevice, "twin");
        dual->setData(true, util::kRoleHasChannelItems);
        ch1 = add(dual, util::kChannel, "ch-1");
        ch2 = add(dual, util::kChannel, "ch-2");
    }

    // A top-level item has a null parent(), and the view knows its row under an invalid index. The
    // answer is the row's own flag: it says nothing about a hidden or folded ancestor, so tests
    // check ancestors separately.
    bool hidden(QStandardItem* item) const {
        const QModelIndex parent = item->parent() ? item->parent()->index() : QModelIndex();
        return view.isRowHidden(item->row(), parent);
    }
    bool expanded(QStandardItem* item) const { return view.isExpanded(item->index()); }

    // Declared before the view, so the view is destroyed first, while its model still exists.
    QStandardItemModel model;
    QTreeView view;
    QStandardItem *project, *lobby, *door, *gate, *abc, *north, *south, *inner, *deep, *yard, *dual, *ch1, *ch2;
};

TEST_F(TreeViewFilterTest, MatchKeepsItsAncestorsOpenAndFoldsTheContentOfAMatchingRegion) {
    // The result counts matching items, ignoring case; Lobby and Project stay visible as ancestors
    // but add nothing.
    EXPECT_EQ(filterTreeView(&model, &view, "abc", util::kRoleName), 2);  // ABC-door and Abc

    EXPECT_FALSE(hidden(door));
    EXPECT_TRUE(hidden(gate));
    EXPECT_FALSE(hidden(lobby));
    EXPECT_TRUE(expanded(lobby));
    EXPECT_TRUE(expanded(project));

    // Abc matched and nothing playable under it did: all of it reachable, folded.
    EXPECT_FALSE(hidden(abc));
    EXPECT_FALSE(hidden(north));
    EXPECT_FALSE(hidden(south));
    EXPECT_FALSE(hidden(inner));
    EXPECT_FALSE(hidden(deep));
    EXPECT_FALSE(expanded(abc));

    EXPECT_TRUE(hidden(yard));
    EXPECT_TRUE(hidden(dual));
}

TEST_F(TreeViewFilterTest, AMatchInsideAMatchingRegionHidesItsOtherContent) {
    // Only the role changes and the text stays "deep", so the third match, after ABC-door and Abc,
    // shows that the filter reads the role it is given.
    deep->setData("abc-deep", util::kRoleName);
    EXPECT_EQ(filterTreeView(&model, &view, "ABC", util::kRoleName), 3);
    EXPECT_FALSE(hidden(deep));
    EXPECT_FALSE(hidden(inner));
    EXPECT_TRUE(expanded(inner));
    EXPECT_TRUE(expanded(abc));
    EXPECT_TRUE(hidden(north));
    EXPECT_TRUE(hidden(south));
}

TEST_F(TreeViewFilterTest, ChannelMatchShowsItsDeviceAndHidesTheOtherChannel) {
    // Only ch-2 counts; its device and Yard are shown as the path to it.
    EXPECT_EQ(filterTreeView(&model, &view, "CH-2", util::kRoleName), 1);
    EXPECT_FALSE(hidden(ch2));
    EXPECT_TRUE(hidden(ch1));
    EXPECT_FALSE(hidden(dual));
    EXPECT_FALSE(hidden(yard));
    EXPECT_TRUE(expanded(dual));
    EXPECT_TRUE(hidden(lobby));
}

TEST_F(TreeViewFilterTest, EmptyTextShowsEveryRowAgain) {
    // Hides everything first, so that the empty text has rows to bring back. It returns 0 as well,
    // so 0 alone does not mean that nothing is visible.
    EXPECT_EQ(filterTreeView(&model, &view, "nothing-like-this", util::kRoleName), 0);
    EXPECT_TRUE(hidden(project));
    EXPECT_EQ(filterTreeView(&model, &view, "", util::kRoleName), 0);
    for (QStandardItem* item : {project, lobby, door, gate, abc, north, south, inner, deep, yard, dual, ch1, ch2}) {
        EXPECT_FALSE(hidden(item)) << item->text().toStdString();
    }
}

TEST_F(TreeViewFilterTest, NullModelOrViewIsHarmless) {
    EXPECT_EQ(filterTreeView(nullptr, &view, "abc", util::kRoleName), 0);
    // Counting needs only the model, so the two matches are still found without a view.
    EXPECT_EQ(filterTreeView(&model, nullptr, "abc", util::kRoleName), 2);
    setItemRowHidden(&view, nullptr, true);
    setItemRowHidden(nullptr, door, true);
    EXPECT_FALSE(hidden(door));
}

}  // namespace
