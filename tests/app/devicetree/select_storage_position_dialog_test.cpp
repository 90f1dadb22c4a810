// The storage position popup, offscreen: filled from a device tree item
// and in the compact form, which signal a choice takes, what it draws for
// the current row, and the panel's storage icon through to the new choice.

#include "app/devicetree/select_storage_position_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <memory>
#include <shared_mutex>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/halvo_custom_group_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_widget.h"
#include "business/halvo/monitor_points.h"
#include "tests/support/gui/image_check.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace gui = halvo::test::gui;
using TwoArgs = void (SelectStoragePositionDialog::*)(const QString&, const QString&);
using ThreeArgs = void (SelectStoragePositionDialog::*)(const QString&, const QString&, int);

// The row roles a device tree item carries for the popup. `ids` and `names` are parallel lists, so
// entry i of `names` labels entry i of `ids`, and `current` should be one of `ids`. The item has
// no owner until the caller appends it to a model, which then deletes it.
QStandardItem* cameraItem(const QString& id, int channel, const QStringList& ids, const QStringList& names,
                          const QString& current) {
    auto* item = new QStandardItem;
    item->setData(util::kDevice, util::kRoleKind);
    item->setData(id, util::kRoleName);
    item->setData(id, util::kRoleDeviceId);
    item->setData(channel, util::kRoleChannel);
    item->setData(ids, util::kRoleStorageIds);
    item->setData(names, util::kRoleStorageNames);
    item->setData(current, util::kRoleCurrentStorageId);
    return item;
}

// The click goes to the viewport, because an item view takes its mouse events there and
// visualItemRect() answers in viewport coordinates. The row must exist and the popup must already
// be shown, so that the rectangle is laid out.
void clickRow(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// What a person reads on a label: its text as the label renders it, the
// markup of a rich text taken away and its entities resolved.
QString readable(const QLabel* label) {
    const Qt::TextFormat format = label->textFormat();
    // QLabel decides the same way for AutoText: only text that looks like markup is rendered as
    // such. "A & B" comes back untouched, while a text holding escaped angle brackets goes through
    // the document and comes back with real ones.
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text()))) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Hovers the row as the mouse would and reads the tool tip that opens.
QString shownToolTip(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    const QLabel* tip = nullptr;
    // Qt's tip window is a private class, so it is recognised by its class name among the
    // top-level widgets and then read as the QLabel it derives from. The wait keeps events running
    // until the tip is visible.
    const bool open = QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<const QLabel*>(w);
        }
        return tip != nullptr;
    });
    // The fallback differs from every name the tests expect, so a tip that never opens fails the
    // comparison with a readable value instead of dereferencing null.
    return open ? readable(tip) : QStringLiteral("(no tool tip)");
}

// One click and what must follow from it. The two signal counts also serve as flags: the arguments
// of a form are looked at only where its count is not zero.
struct ChoiceCase {
    const char* what;
    int channel;
    int pick;      // the row clicked
    int twoArgs;   // signals of each form
    int threeArgs;
    bool hidden;   // the popup went away
};

// Channels -1 and 0 report through the two-argument signal, channel 1 through the one that also
// carries the channel. Picking the row that is already current (s0, row 0) emits neither and
// leaves the popup open.
TEST(StoragePopup, AChoiceReportsInTheFormOfItsChannelAndTheCurrentOneNot) {
    const ChoiceCase cases[] = {
        {"a whole device", -1, 1, 1, 0, true},
        {"channel 0", 0, 2, 1, 0, true},
        {"channel 1", 1, 1, 0, 1, true},
        {"the current position again", 1, 0, 0, 0, false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case so that no choice carries over, and declared before the
        // dialog so that it outlives the dialog holding an index into it.
        QStandardItemModel model;
        model.appendRow(cameraItem("dev", c.channel, {"s0", "s1", "s2"}, {"Device", "NVR one", "NVR two"}, "s0"));
        SelectStoragePositionDialog dialog;
        dialog.setDeviceIndex(model.index(0, 0));
        // The signal is overloaded, so the cast names the form to watch. Both spies are attached
        // after the dialog is filled and therefore count only what the click causes.
        QSignalSpy two(&dialog, static_cast<TwoArgs>(&SelectStoragePositionDialog::signalCurrentStorageChanged));
        QSignalSpy three(&dialog, static_cast<ThreeArgs>(&SelectStoragePositionDialog::signalCurrentStorageChanged));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        clickRow(dialog.listWidget(), c.pick);
        EXPECT_EQ(two.count(), c.twoArgs);
        EXPECT_EQ(three.count(), c.threeArgs);
        EXPECT_EQ(dialog.isHidden(), c.hidden);
        // Rows keep the order of the id list: clicking row 2 must report "s2".
        const QString picked = QStringList{"s0", "s1", "s2"}[c.pick];
        // EXPECT_EQ does not stop the test on a wrong count, but these checks still read the first
        // emission, so they run only for a form that is expected.
        if (c.twoArgs) {
            EXPECT_EQ(two.at(0).at(0).toString(), "dev");
            EXPECT_EQ(two.at(0).at(1).toString(), picked);
        }
        if (c.threeArgs) {
            EXPECT_EQ(three.at(0).at(1).toString(), picked);
            EXPECT_EQ(three.at(0).at(2).toInt(), c.channel);
        }
    }
}

// An item without storage roles leaves an empty popup, also after one that
// had storages; selecting a row the list does not hold changes nothing.
TEST(StoragePopup, AnItemWithoutStoragesEmptiesThePopupAndUnknownRowsAreIgnored) {
    QStandardItemModel model;
    model.appendRow(cameraItem("dev", -1, {"s0", "s1"}, {"Device", "NVR one"}, "s0"));
    model.appendRow(new QStandardItem(QStringLiteral("no storage roles")));
    SelectStoragePositionDialog dialog;
    dialog.setDeviceIndex(model.index(0, 0));
    QListWidget* list = dialog.listWidget();
    ASSERT_EQ(list->count(), 2);
    const QList<QListWidgetItem*> selected = list->selectedItems();
    // One row before the list, the first past its two rows, and one far outside.
    for (int row : {-1, 2, 100}) dialog.setItemSelected(row, true);
    EXPECT_EQ(list->selectedItems(), selected);
    // The same dialog is refilled, so rows left over from the first item would show up in the
    // count.
    dialog.setDeviceIndex(model.index(1, 0));
    EXPECT_EQ(list->count(), 0);
    // Row 0 was valid a moment ago; on the emptied list it is out of range like the others.
    dialog.setItemSelected(0, true);
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST(StoragePopup, TheCurrentRowShowsMarkedAndLongNamesShortened) {
    QStandardItemModel model;
    const QString longName = "A storage server with a name far wider than the popup";
    model.appendRow(cameraItem("dev", -1, {"s0", "s1", "s2"}, {"Device", longName, "NVR"}, "s1"));
    SelectStoragePositionDialog dialog;
    dialog.setDeviceIndex(model.index(0, 0));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* list = dialog.listWidget();
    // Three storages make the list 96 pixels high here; the same number in the compact form makes
    // it 72.
    EXPECT_EQ(list->height(), 96);
    EXPECT_EQ(dialog.findChild<QLabel*>("labelTitle")->text(), QString::fromUtf8("选择要回放的存储位置"));
    ASSERT_EQ(list->count(), 3);
    // U+2026 is the ellipsis. The row's text is cut, so the full name has to be available from the
    // tool tip.
    EXPECT_TRUE(list->item(1)->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(shownToolTip(list, 1), longName);
    EXPECT_EQ(list->item(0)->text(), "Device");

    // The current row is light blue with the blue tick at its right; the
    // others are white.
    const QImage picture = list->grab().toImage();
    // These rectangles are in viewport coordinates but index a picture of the whole list, so a
    // frame added around the viewport would shift every sample below.
    const QRect current = list->visualItemRect(list->item(1));
    const QRect other = list->visualItemRect(list->item(2));
    EXPECT_TRUE(gui::colourNear(gui::colourAt(picture, current.left() + 4, current.center().y()), QColor("#E5F3FF"), 8));
    EXPECT_TRUE(gui::colourNear(gui::colourAt(picture, other.left() + 4, other.center().y()), Qt::white, 8));
    // Counts tick-coloured pixels in the last 25 columns of the row. The row's own light blue has
    // red 229 and white has red 255, so the limit of 120 on red leaves both out, and dark text
    // fails the limit on blue.
    int tickPixels = 0;
    for (int x = current.right() - 24; x <= current.right(); ++x) {
        for (int y = current.top(); y <= current.bottom(); ++y) {
            const QColor c = gui::colourAt(picture, x, y);
            if (c.blue() > 150 && c.red() < 120) ++tickPixels;
        }
    }
    // The message is evaluated only when the check fails, so the picture is kept only then.
    EXPECT_GT(tickPixels, 5) << gui::keepPicture(picture, "storage_popup_current_row");
}

// Storage names come from the server's device list: whatever a recorder is
// called, its tip reads as that name, in both forms of the popup.
TEST(StoragePopup, AToolTipShowsTheStorageNameAsItIsWritten) {
    // Names with tags would lose them if rendered as rich text: the heading would read just "NVR".
    // The plain ones catch the opposite mistake, where escaping becomes visible in the tip.
    const char* const names[] = {
        "<h1>NVR</h1>", "<img src=/etc/hostname>x", "<a href=http://example.com>NVR</a>",
        "A & B", "NVR \"one\"", "&lt;b&gt;", "NVR",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString shown = QString::fromUtf8(name);
        {
            QStandardItemModel model;
            model.appendRow(cameraItem("dev", -1, {"s0", "s1"}, {"Device", shown}, "s0"));
            SelectStoragePositionDialog dialog;
            dialog.setDeviceIndex(model.index(0, 0));
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_EQ(shownToolTip(dialog.listWidget(), 1), shown) << "filled from a tree item";
        }
        {
            SelectStoragePositionDialog dialog;
            dialog.setStorageList({{"s0", "Device"}, {"s1", shown}});
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_EQ(shownToolTip(dialog.listWidget(), 1), shown) << "the compact form";
        }
    }
    // shownToolTip() searches all top-level windows of the process, so a tip left open here could
    // be taken for the one a later test asks for.
    QToolTip::hideText();
}

TEST(StoragePopup, TheCompactFormHasNoTitleAndNoDevice) {
    SelectStoragePositionDialog dialog;
    // Filled from id and name pairs alone, with no tree item behind them; row 2 must still answer
    // with its id, "s2".
    dialog.setStorageList({{"s0", "Device"}, {"s1", "NVR one"}, {"s2", "NVR two"}});
    QSignalSpy two(&dialog, static_cast<TwoArgs>(&SelectStoragePositionDialog::signalCurrentStorageChanged));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.findChild<QLabel*>("labelTitle")->isHidden());
    EXPECT_EQ(dialog.listWidget()->height(), 72);
    EXPECT_EQ(dialog.height(), 80);
    clickRow(dialog.listWidget(), 2);
    ASSERT_EQ(two.count(), 1);
    EXPECT_EQ(two.at(0).at(0).toString(), "");
    EXPECT_EQ(two.at(0).at(1).toString(), "s2");
}

TEST(StoragePopup, ThePanelsStorageIconChangesTheItemsPosition) {
    namespace dl = kbusiness::HalvoBusiness::deviceList;
    auto points = std::make_shared<dl::MonitorPoints>(nullptr);
    // The points reference keeps a plain pointer to this mutex, so it is declared before the panel
    // and outlives it.
    std::shared_mutex mutex;
    HalvoDeviceTreeWidget::Environment env;
    env.isCloudLogin = [] { return false; };
    env.points = MonitorPointsRef{points, &mutex};
    HalvoDeviceTreeWidget panel(env);
    panel.setTreeMode(util::kModeDevicePlayback);
    // The item goes straight into the panel's model, so no tree load is needed.
    panel.model()->appendRow(cameraItem("dev", 2, {"s0", "s1"}, {"Device", "NVR"}, "s0"));
    panel.show();
    using Changed = void (HalvoDeviceTreeWidget::*)(QPair<QString, QString>, int);
    QSignalSpy changed(&panel, static_cast<Changed>(&HalvoDeviceTreeWidget::singalDeviceCurrentStorageChanged));
    // Stands in for a click on the row's storage icon and opens the popup for that index.
    panel.slotClickStorage(panel.model()->index(0, 0));
    SelectStoragePositionDialog* popup = panel.storageDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    ASSERT_EQ(popup->listWidget()->count(), 2);
    clickRow(popup->listWidget(), 1);
    EXPECT_TRUE(popup->isHidden());
    // The choice travels from the popup through the panel back into the item: "s0" becomes "s1" in
    // the role, and the panel's signal carries the device, the new storage and channel 2.
    EXPECT_EQ(panel.model()->index(0, 0).data(util::kRoleCurrentStorageId).toString(), "s1");
    ASSERT_EQ(changed.count(), 1);
    using Pair = QPair<QString, QString>;
    EXPECT_EQ(changed.at(0).at(0).value<Pair>(), qMakePair(QString("dev"), QString("s1")));
    EXPECT_EQ(changed.at(0).at(1).toInt(), 2);
    EXPECT_EQ(panel.deviceStorageId("dev", 2), "s1");

    // A device the tree does not hold: no item changes, and the change is
    // still passed on.
    panel.slotCurrentStorageChanged(QStringLiteral("gone"), QStringLiteral("s0"), 3);
    EXPECT_EQ(panel.deviceStorageId("gone", 3), QString());
    EXPECT_EQ(panel.deviceStorageId("dev", 2), "s1");
    // The spy accumulates: the first emission came from the click, so the one for "gone" is at
    // index 1.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<Pair>(), qMakePair(QString("gone"), QString("s0")));
    EXPECT_EQ(changed.at(1).at(1).toInt(), 3);
}

}  // namespace
