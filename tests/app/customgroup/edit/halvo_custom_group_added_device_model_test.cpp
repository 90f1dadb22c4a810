/*
 * Tests the flat list of devices already added to a group, from the model up to the painted row.
 * The model tests set check states and move rows, watching the header signal and the row order.
 * The view tests put the model and its delegate into a real tree view, click at positions computed
 * from the delegate's constants and count pixels in a grabbed image. They need the window exposed
 * and the rows given a size before any position or colour means something.
 */
#include "app/customgroup/edit/halvo_custom_group_added_device_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "app/customgroup/edit/custom_group_edit_roles.h"
#include "app/customgroup/edit/halvo_custom_group_added_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

using namespace CustomGroupFlatList;
using HalvoDeviceTreeModelUtil::kRoleCheckState;
using HalvoDeviceTreeModelUtil::kRoleDeviceId;
using HalvoDeviceTreeModelUtil::kRoleName;
using HalvoDeviceTreeModelUtil::kRoleOnline;

// Rows named by their check states: -1 leaves role 269 unset.
void fill(HalvoCustomGroupAddedDeviceModel& model, const std::vector<int>& states) {
    for (size_t i = 0; i < states.size(); ++i) {
        auto* item = new QStandardItem;
        item->setData(QString("cam%1").arg(i), kRoleName);
        item->setData(QString("id%1").arg(i), kRoleDeviceId);
        if (states[i] >= 0) item->setData(states[i], kRoleCheckState);
        model.appendRow(item);
    }
}

QString order(QStandardItemModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) ids << model.item(row)->data(kRoleDeviceId).toString();
    return ids.join(' ');
}

TEST(AddedList, HeaderStateFollowsTheRows) {
    // The header is 0 when no row is checked, 2 when all are and 1 in between. An empty list gives
    // 0, not 2; an unset row counts as unchecked, so {-1, 2} gives 1; and a row that is itself
    // partly checked gives 1 even beside an unchecked one.
    const struct {
        std::vector<int> states;
        int header;
    } kRows[] = {{{}, 0}, {{0}, 0}, {{2, 0}, 1}, {{2, 2}, 2}, {{-1, 2}, 1}, {{1, 0}, 1}};
    for (const auto& row : kRows) {
        HalvoCustomGroupAddedDeviceModel model;
        fill(model, row.states);
        // The spy is attached after the rows are filled in, so it counts the signal of the
        // explicit update alone.
        QSignalSpy spy(&model, &HalvoCustomGroupAddedDeviceModel::signalHeaderCheckboxChanged);
        model.updateHeaderCheckState();
        // The signal comes on every update, even when the header state is 0 as at the start.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.takeFirst().at(0).toInt(), row.header) << row.states.size();
    }
    HalvoCustomGroupAddedDeviceModel model;
    fill(model, {0, 0});
    QSignalSpy spy(&model, &HalvoCustomGroupAddedDeviceModel::signalHeaderCheckboxChanged);
    setListCheckState(&model, true);
    // One signal for each row that changes; the last one carries the final state.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.last().at(0).toInt(), 2);
    EXPECT_EQ(countCheckedRows(&model), 2);
    // A plain setData is enough to move the header from 2 to 1, without a call to
    // updateHeaderCheckState.
    model.setData(model.index(0, 0), 0, kRoleCheckState);
    EXPECT_EQ(spy.last().at(0).toInt(), 1);
    EXPECT_EQ(collectCheckedRows(&model).value(0)->data(kRoleDeviceId).toString(), "id1");
}

TEST(AddedList, MoveRowChecksItsBounds) {
    // The target is the gap before a row, counted while the moved row is still in place. From 1 to
    // 3 puts id1 in front of id3, giving id0 id2 id1 id3 id4, and 5, the row count, means the end.
    // Gaps 2 and 3 both touch row 2, so moving it there changes nothing and returns false, as do
    // rows and gaps out of range.
    const struct {
        int from;
        int to;
        bool moved;
        const char* order;
    } kRows[] = {
        {3, 1, true, "id0 id3 id1 id2 id4"}, {1, 0, true, "id1 id0 id2 id3 id4"},
        {1, 3, true, "id0 id2 id1 id3 id4"}, {0, 5, true, "id1 id2 id3 id4 id0"},
        {2, 3, false, "id0 id1 id2 id3 id4"}, {2, 2, false, "id0 id1 id2 id3 id4"},
        {-1, 0, false, "id0 id1 id2 id3 id4"}, {5, 0, false, "id0 id1 id2 id3 id4"},
        {0, 6, false, "id0 id1 id2 id3 id4"}, {1, -1, false, "id0 id1 id2 id3 id4"},
    };
    for (const auto& row : kRows) {
        HalvoCustomGroupAddedDeviceModel model;
        fill(model, {0, 2, 0, 2, 0});
        // Watches the model's signals during the move and stops the run at the first one that
        // breaks the rules for item models.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        EXPECT_EQ(moveListRow(&model, row.from, row.to), row.moved) << row.from << " -> " << row.to;
        EXPECT_EQ(order(model).toStdString(), row.order) << row.from << " -> " << row.to;
        // A refused move must not take the row out and put it back, since the views would see that
        // as a removal.
        if (!row.moved) { EXPECT_EQ(removed.count(), 0); }
        // The check state travelled with its row.
        for (int r = 0; r < model.rowCount(); ++r) {
            // "id3" gives 3; the fill gave odd ids state 2 and even ids 0, so the id alone tells
            // which state the row must have.
            const int id = model.item(r)->data(kRoleDeviceId).toString().mid(2).toInt();
            EXPECT_EQ(model.item(r)->data(kRoleCheckState).toInt(), id % 2 ? 2 : 0);
        }
    }
}

class AddedRows : public ::testing::Test {
protected:
    void SetUp() override {
        view_.setModel(&model_);
        view_.setItemDelegate(delegate_);
        view_.setHeaderHidden(true);
        view_.setRootIsDecorated(false);
        view_.setMouseTracking(true);
        // Fixed colours keep the desktop theme out of the pixel count: without a hit the row is
        // grey text on white.
        view_.setStyleSheet("QTreeView { background: white; color: #333333; }");
        view_.resize(400, 200);
    }
    QRect rowRect(int row) { return view_.visualRect(model_.index(row, 0)); }
    void release(QPoint at) { QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, at); }

    // The order of the fields matters: the view is destroyed before the model it shows, and the
    // delegate needs the view as its parent, which also deletes it.
    HalvoCustomGroupAddedDeviceModel model_;
    QTreeView view_;
    HalvoCustomGroupAddedDelegate* delegate_ = new HalvoCustomGroupAddedDelegate(&view_);
};

TEST_F(AddedRows, ReleasesOnTheCheckBoxOnlyToggleAPaintedRow) {
    fill(model_, {-1, 2});
    for (int row = 0; row < 2; ++row) model_.item(row)->setSizeHint(QSize(400, 32));
    QSignalSpy clicks(delegate_, &HalvoCustomGroupAddedDelegate::signalCheckBoxClick);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    const QRect first = rowRect(0);
    // On the row but beside its box: nothing.
    release(QPoint(first.left() + 200, first.center().y()));
    EXPECT_EQ(clicks.count(), 0);
    // Still unset, not 0: a click beside the box must not write the role at all.
    EXPECT_FALSE(model_.item(0)->data(kRoleCheckState).isValid());
    const QPoint box(first.left() + HalvoCustomGroupAddedDelegate::kCheckLeft + 16, first.center().y());
    release(box);
    EXPECT_EQ(clicks.count(), 1);
    // An unset state toggles like an unchecked one, to 2. The second click gives 0 and does not go
    // back to unset.
    EXPECT_EQ(model_.item(0)->data(kRoleCheckState).toInt(), 2);
    release(box);
    EXPECT_EQ(model_.item(0)->data(kRoleCheckState).toInt(), 0);
}

// The grabbed row: the hit of a search is drawn in the highlight colour,
// whatever its letter case; without a hit the name is drawn plain.
TEST_F(AddedRows, SearchHitsAreHighlighted) {
    fill(model_, {0});
    model_.item(0)->setData("GateCamera <b>x</b>", kRoleName);
    model_.item(0)->setSizeHint(QSize(400, 32));
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    // Counts highlight-coloured pixels in the text part of the row. White fails the test with its
    // red of 255, #333333 with its blue of 51, and so does any grey between them, because its red
    // and blue are equal.
    auto blueInText = [this] {
        const QImage shot = view_.viewport()->grab().toImage();
        const QRect row = rowRect(0);
        int blue = 0;
        for (int x = row.left() + HalvoCustomGroupAddedDelegate::kTextLeft; x < row.left() + 312; ++x)
            for (int y = row.top(); y < row.bottom(); ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 120) ++blue;
            }
        return blue;
    };
    EXPECT_EQ(blueInText(), 0);
    delegate_->setSearchText("camera");
    view_.viewport()->update();
    // A lower bound and not an exact count, as the number of pixels depends on the font.
    EXPECT_GT(blueInText(), 10);
    delegate_->setSearchText("nothing");
    view_.viewport()->update();
    EXPECT_EQ(blueInText(), 0);
}

}  // namespace
