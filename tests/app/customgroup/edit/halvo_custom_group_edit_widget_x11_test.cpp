// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "app/registry/service_registry.h"
// clang-format off
#include "app/customgroup/edit/halvo_custom_group_edit_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "app/customgroup/edit/halvo_custom_group_added_delegate.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/app/customgroup/edit/tree_item_builder.h"
#include "tests/support/gui/gui_session.h"

namespace {

using namespace HalvoDeviceTreeModelUtil;

using halvo::test::customgroup::node;

// Pixels of the rectangle close to `colour` (each channel within 40).
int near(const QImage& shot, const QRect& rect, QColor colour) {
    int count = 0;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

// What the operator sees in the added list: a stored member with the
// offline picture, a device moved in with its online picture, and the
// save button in its blue once the group has devices.
TEST(CustomGroupEditorX11, AddedRowsShowTheirStateAndTheSaveButtonItsColour) {
    QStandardItemModel tree;
    QStandardItem* region = node(kRegion, "东门区域", {}, false);
    region->appendRow(node(kDevice, "东门摄像机1", "d1", true));
    region->appendRow(node(kDevice, "<b>东门摄像机2</b>", "d2", true));
    tree.appendRow(region);
    auto manager = ServiceRegistry::instance().customGroupManager();
    manager->groups().clear();
    CustomGroup stored;
    stored.GroupID = "g1";
    stored.GroupName = "Gate";
    stored.devices.push_back({"d2", "<b>东门摄像机2</b>", "g1", 0});
    manager->addGroup(stored);

    HalvoCustomGroupEditWidget editor(&tree);
    editor.setEditGroup(1, "g1");
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* toAdd = editor.findChild<QTreeView*>("toAddTreeView");
    auto* delegate = static_cast<HalvoDeviceItemDelegate*>(toAdd->itemDelegate());
    Q_EMIT delegate->signalClickCheck(toAdd->model()->index(0, 0, toAdd->model()->index(0, 0)));
    QTest::mouseClick(editor.findChild<QPushButton*>("btnMoveIn"), Qt::LeftButton);

    auto* added = editor.findChild<QTreeView*>("addedTreeView");
    ASSERT_EQ(added->model()->rowCount(), 2);
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return added->isVisible(); }));
    const QImage shot = added->viewport()->grab().toImage();
    auto iconRect = [&](int row) {
        const QRect r = added->visualRect(added->model()->index(row, 0));
        return QRect(r.left() + HalvoCustomGroupAddedDelegate::kIconLeft, r.top() + (r.height() - 16) / 2, 16, 16);
    };
    const QColor blue(0x17, 0x85, 0xE6);
    const QColor grey(0xBB, 0xBB, 0xBB);
    EXPECT_GT(near(shot, iconRect(0), grey), 20) << "the stored member is drawn offline";
    EXPECT_EQ(near(shot, iconRect(0), blue), 0);
    EXPECT_GT(near(shot, iconRect(1), blue), 20) << "the moved-in device is drawn online";
    // The stored name is drawn as it stands, tags included: wider than the
    // same name without them would be.
    const QRect row0 = added->visualRect(added->model()->index(0, 0));
    const QRect text(row0.left() + HalvoCustomGroupAddedDelegate::kTextLeft, row0.top(), 250, row0.height());
    int rightmost = -1;
    for (int x = text.left(); x <= text.right(); ++x)
        for (int y = text.top(); y <= text.bottom(); ++y)
            if (shot.pixelColor(x, y).lightness() < 140) rightmost = std::max(rightmost, x);
    const int plainWidth = added->fontMetrics().horizontalAdvance("<b>东门摄像机2</b>");
    EXPECT_GE(rightmost - text.left(), plainWidth - 4);

    auto* save = editor.findChild<QPushButton*>("btnSave");
    ASSERT_TRUE(save->isEnabled());
    const QImage button = save->grab().toImage();
    EXPECT_GT(near(button, button.rect(), blue), button.width() * button.height() / 2);
    manager->groups().clear();
}

}  // namespace
