// The group editor over the device tree the panel shows: the simulated
// platform's small enterprise, loaded by the real loader into the real
// receiver's model.
// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "tests/app/devicetree/device_tree_sim_rig.h"
#include "app/registry/service_registry.h"
// clang-format off
#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>

#include <functional>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

using namespace HalvoDeviceTreeModelUtil;

// "kind name" of every item, depth first.
QStringList shape(QStandardItem* root) {
    QStringList out;
    for (int r = 0; r < root->rowCount(); ++r) {
        QStandardItem* item = root->child(r);
        out << QString("%1 %2").arg(item->data(kRoleKind).toInt()).arg(item->data(kRoleName).toString());
        out << shape(item);
    }
    return out;
}

class EditorOverPlatform : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(rig_.openCache(7533));
        ASSERT_NO_FATAL_FAILURE(rig_.serveSmall());
        rig_.loader->startOnce();
        ASSERT_TRUE(rig_.waitFinished());
        ASSERT_EQ(rig_.finishes, std::vector<int>{0});
        ServiceRegistry::instance().customGroupManager()->groups().clear();
    }
    void TearDown() override { ServiceRegistry::instance().customGroupManager()->groups().clear(); }

    halvo::test::devicetree::DeviceTreeSimRig rig_{1};
};

TEST_F(EditorOverPlatform, TheToAddTreeIsACopyOfThePanelsTreeAndARegionSearchKeepsItsDevices) {
    const QStringList panel = shape(rig_.model.invisibleRootItem());
    ASSERT_GT(panel.size(), 1);
    HalvoCustomGroupEditWidget editor(&rig_.model);
    editor.setEditGroup(0, "");
    auto* toAdd = editor.findChild<QTreeView*>("toAddTreeView");
    auto* copy = static_cast<QStandardItemModel*>(toAdd->model());
    EXPECT_EQ(shape(copy->invisibleRootItem()), panel);
    EXPECT_EQ(editor.findChild<QLineEdit*>("groupNameLineEdit")->text(), "分组1");
    EXPECT_FALSE(editor.findChild<QPushButton*>("btnSave")->isEnabled());

    // A region of the load, searched by its whole name.
    QStandardItem* region = nullptr;
    QList<QStandardItem*> all;
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* item) {
        for (int r = 0; r < item->rowCount(); ++r) {
            all << item->child(r);
            walk(item->child(r));
        }
    };
    walk(copy->invisibleRootItem());
    for (QStandardItem* item : all)
        if (!region && item->data(kRoleKind).toInt() == kRegion && item->rowCount() > 0) region = item;
    ASSERT_NE(region, nullptr);
    editor.findChild<QLineEdit*>("toAddSearchLineEdit")->setText(region->data(kRoleName).toString());
    EXPECT_FALSE(toAdd->isRowHidden(region->row(), region->index().parent()));
    bool deviceNamedLikeIt = false;
    for (const QStandardItem* device : collectCheckedItems(copy, region->index(), true))
        deviceNamedLikeIt = deviceNamedLikeIt ||
                            device->data(kRoleName).toString().contains(region->data(kRoleName).toString(), Qt::CaseInsensitive);
    // A device named like its region would open it; the scenario's names do not.
    ASSERT_FALSE(deviceNamedLikeIt);
    {
        EXPECT_FALSE(toAdd->isExpanded(region->index()));
        for (int r = 0; r < region->rowCount(); ++r) EXPECT_FALSE(toAdd->isRowHidden(r, region->index()));
    }
    editor.findChild<QLineEdit*>("toAddSearchLineEdit")->setText("\u6CA1\u6709\u8FD9\u4E2A\u540D\u5B57");
    EXPECT_EQ(editor.findChild<QStackedWidget*>("toAddDeviceStackedWidget")->currentIndex(), 2);
}

}  // namespace
