// The item functions the other screens build on, over a small hand-made
// tree, offscreen: which rows count as playable below each kind of row,
// what the check rule touches in each selection mode, and copying a tree's
// rows into another (the group editor's and the export dialog's copy).

#include "app/devicetree/halvo_device_tree_model_util.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/devicetree/halvo_device_row_item.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/storage_info.h"
#include "tests/app/devicetree/item_roles.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace dl = kbusiness::HalvoBusiness::deviceList;

// Project "P"
//   Region "R1": camera "A", dual-sensor "S" (sensors "S/0", "S/1"), sub-region "R2" with camera "C",
//                and a load-more row
//   Region "R3": nothing
// Group "G" (kind 7) with camera "G1" below it, at the top level.
class ModelUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = add(model_.invisibleRootItem(), util::kProject, "P");
        r1_ = add(project_, util::kRegion, "R1");
        add(r1_, util::kDevice, "A");
        QStandardItem* dual = add(r1_, util::kDevice, "S");
        dual->setData(true, util::kRoleHasChannelItems);
        add(dual, util::kChannel, "S/0");
        add(dual, util::kChannel, "S/1");
        QStandardItem* r2 = add(r1_, util::kRegion, "R2");
        add(r2, util::kDevice, "C");
        auto* more = new QStandardItem;
        more->setData(util::kLoadMore, util::kRoleKind);
        r1_->appendRow(more);
        add(project_, util::kRegion, "R3");
        QStandardItem* group = add(model_.invisibleRootItem(), util::kCustomGroup, "G");
        group->setData(1, util::kRoleGroupMemberCount);
        add(group, util::kDevice, "G1");
    }

    // A row named `name` (role 265) of `kind`, unchecked, with children
    // when any are appended.
    static QStandardItem* add(QStandardItem* parent, int kind, const QString& name) {
        auto* item = new util::HalvoDeviceTreeItem;
        item->setData(kind, util::kRoleKind);
        item->setData(name, util::kRoleName);
        item->setData(name.section('/', 0, 0), util::kRoleDeviceId);
        item->setData(util::kUnchecked, util::kRoleCheckState);
        parent->setData(true, util::kRoleHasChildren);
        parent->appendRow(item);
        return item;
    }
    QStandardItem* named(const QString& name) { return util::itemByRole(&model_, util::kRoleName, name); }
    // Each row's name and state, "name:state" in tree order.
    QStringList states() {
        QStringList out;
        util::forEachItem(model_.invisibleRootItem(), [&](QStandardItem* i) {
            if (!i->data(util::kRoleName).isValid()) return;
            out << i->data(util::kRoleName).toString() + ":" + i->data(util::kRoleCheckState).toString();
        });
        return out;
    }

    QStandardItemModel model_;
    QStandardItem* project_ = nullptr;
    QStandardItem* r1_ = nullptr;
};

// The rows a batch command, a check box or the picker plays or picks
// below a row: never a folder, a device shown with its sensors, a paging
// row or a group.
TEST_F(ModelUtilTest, PlayableRowsBelowEachKindOfRow) {
    const struct {
        const char* row;  // by name; "" for an index of no row
        bool descend;
        QStringList playable;
    } cases[] = {
        {"A", false, {"A"}},
        {"S/1", false, {"S/1"}},
        {"S", false, {"S/0", "S/1"}},
        {"R1", false, {"A", "S/0", "S/1"}},
        {"R1", true, {"A", "S/0", "S/1", "C"}},
        {"P", false, {}},
        {"P", true, {"A", "S/0", "S/1", "C"}},
        {"R3", true, {}},
        {"G", true, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.descend ? " descending" : ""));
        QStandardItem* row = *c.row ? named(c.row) : nullptr;
        ASSERT_TRUE(row || !*c.row);
        QStringList names;
        for (QStandardItem* i : util::collectCheckedItems(&model_, row ? row->index() : QModelIndex(), c.descend)) {
            names << i->data(util::kRoleName).toString();
        }
        EXPECT_EQ(names, c.playable);
    }
    QStandardItem* more = r1_->child(r1_->rowCount() - 1);
    ASSERT_EQ(more->data(util::kRoleKind).toInt(), util::kLoadMore);
    EXPECT_TRUE(util::collectCheckedItems(&model_, more->index(), true).isEmpty());
    EXPECT_TRUE(util::collectCheckedItems(nullptr, r1_->index(), true).isEmpty());
}

// Checking in the multiple-choice modes spreads down and up and leaves the
// other rows; the single-choice mode first clears every other tick, of any
// kind, and touches only the row.
TEST_F(ModelUtilTest, TheCheckRuleOfEachSelectionMode) {
    const QStringList untouched = states();
    const struct {
        const char* name;
        int mode;
        QStringList before;  // rows checked first, in the same mode
        const char* row;
        int state;
        QStringList checked;  // the rows with state 3 afterwards
        QStringList partly;   // and with state 2
    } cases[] = {
        {"a region in the device playback mode", util::kModeDevicePlayback, {"R3"}, "R1", util::kChecked,
         {"P", "R1", "A", "S", "S/0", "S/1", "R2", "C", "R3"}, {}},
        {"a sensor in the preview mode", util::kModePreview, {}, "S/0", util::kChecked, {"S/0"}, {"P", "R1", "S"}},
        {"a region in the single-choice mode", util::kModeSingleChoice, {"R3", "A"}, "R1", util::kChecked, {"R1"}, {}},
        {"unchecking in the single-choice mode", util::kModeSingleChoice, {"A"}, "C", util::kUnchecked, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : c.before) {
            util::setItemCheckStateRecursive(&model_, c.mode, util::kChecked, named(name)->index());
        }
        util::setItemCheckStateRecursive(&model_, c.mode, c.state, named(c.row)->index());
        QStringList checked;
        QStringList partly;
        for (const QString& s : states()) {
            if (s.endsWith(":3")) checked << s.section(':', 0, 0);
            if (s.endsWith(":2")) partly << s.section(':', 0, 0);
        }
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(partly, c.partly);
        // The next case starts from an unchecked tree.
        util::forEachItem(model_.invisibleRootItem(),
                          [](QStandardItem* i) { i->setData(util::kUnchecked, util::kRoleCheckState); });
        ASSERT_EQ(states(), untouched);
    }
}

// A copy holds every row in order with every role the views read, also of
// rows that read their roles from the device's record; a missing item on
// either side copies nothing.
TEST_F(ModelUtilTest, CopyingRowsKeepsTheirOrderAndRolesAndSkipsAMissingItem) {
    dl::MonitorInfo monitor;
    monitor.deviceId = "D";
    monitor.deviceName = "door";
    monitor.isOnline = true;
    const dl::SharedMonitor record(monitor);
    util::HalvoDeviceTreeItem prototype;
    prototype.setData(util::kDevice, util::kRoleKind);
    auto* door = new util::HalvoDeviceRowItem(prototype, record, -1, 4, false);
    door->setStorages(dl::SharedStorageList{{1, "N1", "recorder", ""}, {2, "N2", "disk", ""}});
    named("R3")->appendRow(door);

    QStandardItemModel copy;
    const struct {
        const char* name;
        QStandardItem* destination;
        const QStandardItem* source;
    } missing[] = {
        {"no destination", nullptr, model_.invisibleRootItem()},
        {"no source", copy.invisibleRootItem(), nullptr},
        {"neither", nullptr, nullptr},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.name);
        util::copyChildren(m.destination, m.source);
        EXPECT_EQ(copy.rowCount(), 0);
    }

    util::copyChildren(copy.invisibleRootItem(), model_.invisibleRootItem());
    std::vector<const QStandardItem*> from;
    std::vector<const QStandardItem*> to;
    util::forEachItem(model_.invisibleRootItem(), [&](QStandardItem* i) { from.push_back(i); });
    util::forEachItem(copy.invisibleRootItem(), [&](QStandardItem* i) { to.push_back(i); });
    ASSERT_EQ(to.size(), from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        SCOPED_TRACE(from[i]->data(util::kRoleName).toString().toStdString());
        EXPECT_EQ(halvo::test::rolesOf(to[i]), halvo::test::rolesOf(from[i]));
        EXPECT_EQ(to[i]->rowCount(), from[i]->rowCount());
        EXPECT_EQ(to[i]->parent() ? to[i]->parent()->data(util::kRoleName) : QVariant(),
                  from[i]->parent() ? from[i]->parent()->data(util::kRoleName) : QVariant());
    }
    const QModelIndex copied = util::findModelIndexById(&copy, "D", -1);
    ASSERT_TRUE(copied.isValid());
    EXPECT_EQ(copied.data(util::kRoleName).toString(), "door");
    EXPECT_EQ(copied.data(util::kRoleStorageIds).toStringList(), (QStringList{"N1", "N2"}));
    EXPECT_EQ(copied.data(util::kRoleStorageNames).toStringList(), (QStringList{"recorder", "disk"}));
    EXPECT_EQ(copied.data(util::kRoleListPosition).toInt(), 4);
}

}  // namespace
