/*
 * Exercises the tree model both alone and under a real QTreeView, since whether a row is hidden is
 * known to the view and changes what the header reports. A header state is 8 when no row is
 * checked, 16 when some are and 32 when all are, and it is signalled once for all rows and once
 * for the shown ones. Signal spies record these states, and the larger tests compare the model
 * with a slow, simple calculation over seeded random rows. Check all, removal and sorting are
 * tested for both their result and the signals they send.
 */
#include "ui/widgets/lum_base_tree_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QDate>
#include <QSignalSpy>
#include <QTreeView>

#include <functional>
#include <random>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace {

using M = LumBaseTreeModel;

// A model shown by a real tree view, with the header signals recorded.
struct Fixture {
    // The model is a child of the view and is deleted with it. The members are declared in this
    // order because the model needs the view as its parent and the spies need the model; they are
    // destroyed in reverse, so the spies go first.
    QTreeView view;
    M* model = new M(&view);
    QSignalSpy all{model, &M::signalHeaderCheckboxChanged};
    QSignalSpy visible{model, &M::signalHeaderVisibleCheckboxChanged};
    QSignalSpy changed{model, &M::signalDataChanged};

    Fixture() {
        view.setModel(model);
        model->setColumnCount(3);
    }
    // One row per entry: 0 unchecked, 1 checked, -1 without a check box.
    void fill(const std::vector<int>& rows) {
        // Old rows are dropped first, so a shorter list leaves no rows behind. The writes below
        // then create the rows again, as a write past the end does.
        model->clearRows();
        for (int row = 0; row < int(rows.size()); ++row) {
            model->setItemText(row, 0, QStringLiteral("row %1").arg(row));
            model->setCellData(row, 0, M::CheckableRole, rows[row] >= 0);
            model->setCellData(row, 0, M::CheckedRole, rows[row] == 1);
        }
    }
    // Called after the setup, because filling the rows already sends signals that would spoil the
    // counts.
    void forget() {
        all.clear();
        visible.clear();
        changed.clear();
    }
    // Returns -1 when no signal has arrived, which cannot be mistaken for one of the states 8, 16
    // and 32.
    int lastAll() const { return all.isEmpty() ? -1 : all.last().at(0).toInt(); }
    int lastVisible() const { return visible.isEmpty() ? -1 : visible.last().at(0).toInt(); }
    // Makes the model send both header states again by changing a value in column 0. The number
    // goes up by 1 each time because writing an equal value signals nothing. On an empty model the
    // write would create row 0.
    void recount() { model->setCellData(0, 0, Qt::UserRole + 50, model->cellData(0, 0, Qt::UserRole + 50).toInt() + 1); }
};

TEST(LumBaseTreeModel, HeaderStatesFollowTheCheckedRows) {
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool checkableOnly;
        std::vector<int> hidden;
        int all;
        int visible;
    };
    // The last two numbers are the states for all rows and for shown rows. Rows {1, 1, -1} give 2
    // of 3 and so 16, but 2 of 2 and so 32 when only checkable rows count. With row 0 of {1, 0, 0}
    // hidden, all rows give 1 of 3, or 16, and shown rows 0 of 2, or 8. With every row hidden the
    // shown count is 0 of 0, which is 8 and not 32.
    const Case cases[] = {
        {"two of three checked", {1, 1, 0}, false, {}, 16, 16},
        {"all checked", {1, 1, 1}, false, {}, 32, 32},
        {"none checked", {0, 0, 0}, false, {}, 8, 8},
        {"a row without a box keeps some", {1, 1, -1}, false, {}, 16, 16},
        {"checkable rows only", {1, 1, -1}, true, {}, 32, 32},
        {"a hidden checked row counts for all rows only", {1, 0, 0}, false, {0}, 16, 8},
        {"every row hidden", {1, 1, 1}, false, {0, 1, 2}, 32, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.model->setCountCheckableRowsOnly(c.checkableOnly);
        f.fill(c.rows);
        // The view hides the rows after the last write to the model, so recount() is needed to get
        // states that take the hiding into account.
        for (int row : c.hidden) f.view.setRowHidden(row, QModelIndex(), true);
        f.recount();
        EXPECT_EQ(f.lastAll(), c.all);
        EXPECT_EQ(f.lastVisible(), c.visible);
    }
}

TEST(LumBaseTreeModel, ClearingAnEmptyModelReportsNone) {
    Fixture f;
    f.model->clearRows();
    EXPECT_EQ(f.lastAll(), 8);
    EXPECT_EQ(f.lastVisible(), 8);
    // More checked rows than rows in total is reported as 8, not as all checked.
    EXPECT_EQ(M::checkStateFor(3, 2), 8);
}

TEST(LumBaseTreeModel, WritesSignalOnlyOnChangeAndHeaderOnlyForColumnZero) {
    Fixture f;
    f.fill({0, 1});
    f.forget();
    // Row 1 was filled as checked, so this write changes nothing: it returns true and sends no
    // signal.
    EXPECT_TRUE(f.model->setCellData(1, 0, M::CheckedRole, true));
    EXPECT_EQ(f.all.size() + f.visible.size() + f.changed.size(), 0);

    // A tool tip has no bearing on check boxes, yet a change in column 0 sends both header states
    // whatever the role. The write to column 1 further down sends only the data signal.
    f.model->setItemToolTip(0, 0, QStringLiteral("tip"));
    EXPECT_EQ(f.all.size(), 1);
    EXPECT_EQ(f.visible.size(), 1);
    ASSERT_EQ(f.changed.size(), 1);
    EXPECT_EQ(f.changed.last(), (QList<QVariant>{0, 0}));

    f.forget();
    f.model->setItemText(0, 1, QStringLiteral("second column"));
    EXPECT_EQ(f.all.size() + f.visible.size(), 0);
    EXPECT_EQ(f.changed.size(), 1);
    EXPECT_FALSE(f.model->setCellData(-1, 0, Qt::DisplayRole, 1));
    EXPECT_FALSE(f.model->setCellData(0, -1, Qt::DisplayRole, 1));
}

TEST(LumBaseTreeModel, WritingPastTheEndCreatesRowsAndCells) {
    M model;
    model.setColumnCount(3);
    // Writing to row 5 of an empty model creates rows 0 to 5. The rows in between hold no data and
    // read as invalid, as do positions outside the model.
    EXPECT_TRUE(model.setCellData(5, 2, Qt::DisplayRole, QStringLiteral("x")));
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.cellData(5, 2, Qt::DisplayRole).toString(), QStringLiteral("x"));
    EXPECT_FALSE(model.cellData(4, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(-1, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.cellData(5, 7, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(model.index(5, 2)).toString(), QStringLiteral("x"));
    // 161 is 128 + 32 + 1: the item never has children, is enabled and can be selected.
    EXPECT_EQ(int(model.flags(model.index(5, 2))), 161);
}

TEST(LumBaseTreeModel, IndexesHeaderDefaultsAndColumnCount) {
    M model;
    EXPECT_FALSE(model.index(0, 0).isValid());
    model.setColumnCount(2);
    // A negative count is ignored and the two columns stay.
    model.setColumnCount(-1);
    EXPECT_EQ(model.columnCount(), 2);
    // No row has been written, yet row 9 gets a valid index. The column is held to the column
    // count, while a row past the end is accepted.
    EXPECT_TRUE(model.index(9, 1).isValid());
    EXPECT_FALSE(model.index(0, 2).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    // A flat list: nothing lies under an item.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::DisplayRole), QVariant(QString()));
    // 129 is 128 + 1, vertically centred and left aligned; a section that was never set still gets
    // this default.
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    EXPECT_TRUE(model.setHeaderData(1, Qt::Horizontal, 42, Qt::DisplayRole));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole), QVariant(QStringLiteral("42")));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST(LumBaseTreeModel, CheckAllSkipsHiddenRowsAndRowsWithoutBox) {
    Fixture f;
    f.fill({0, 0, 0, -1});
    // Rows 1 and 2 are both hidden, but only row 2 asks to be checked while hidden. The run below
    // therefore checks rows 0 and 2 and leaves row 1 alone.
    f.model->setCellData(2, 0, M::CheckWhenHiddenRole, true);
    f.view.setRowHidden(1, QModelIndex(), true);
    f.view.setRowHidden(2, QModelIndex(), true);
    f.forget();
    f.model->setAllRowsChecked(true, true);
    EXPECT_EQ(f.model->checkedRows(), (QList<int>{0, 2}));
    EXPECT_FALSE(f.model->cellData(3, 0, M::CheckedRole).toBool());
    // One write per changed row, each followed by both header states.
    EXPECT_EQ(f.changed.size(), 2);
    ASSERT_EQ(f.all.size(), 2);
    // After the first write 1 of 4 rows is checked, and 1 of the 2 shown rows, 0 and 3. The second
    // write goes to hidden row 2, so the shown state stays at 16.
    EXPECT_EQ(f.all.at(0).at(0).toInt(), 16);
    EXPECT_EQ(f.visible.at(0).at(0).toInt(), 16);
    EXPECT_EQ(f.visible.at(1).at(0).toInt(), 16);
    EXPECT_EQ(f.model->countedCheckedRows(), (QList<int>{0, 2}));
    EXPECT_TRUE(f.model->areCountedRowsChecked(false) == false);  // the shown row without a box
    f.model->setCountCheckableRowsOnly(true);
    // With false as the second argument hidden row 1 is checked as well. Row 3 has no box and no
    // longer counts, so shown row 0 alone makes 1 of 1, which is 32.
    f.model->setAllRowsChecked(true, false);
    f.recount();
    EXPECT_EQ(f.lastVisible(), 32);

    f.forget();
    // Every row with a box is already checked, so a repeated run writes nothing and signals
    // nothing.
    f.model->setAllRowsChecked(true, true);
    EXPECT_EQ(f.changed.size() + f.all.size(), 0);
}

// The header states as counted from scratch over the rows the view holds.
std::pair<int, int> recountedStates(const Fixture& f, bool checkableOnly) {
    // A row without a box is never counted as checked, even if its checked value is set. It still
    // adds to the totals unless only checkable rows count, which keeps such a list from reaching
    // 32.
    int checkedAll = 0, checkedShown = 0, totalAll = 0, totalShown = 0;
    for (int row = 0; row < f.model->rowCount(); ++row) {
        const bool shown = !f.view.isRowHidden(row, QModelIndex());
        const bool box = f.model->cellData(row, 0, M::CheckableRole).toBool();
        const bool on = box && f.model->cellData(row, 0, M::CheckedRole).toBool();
        if (box || !checkableOnly) {
            ++totalAll;
            if (shown) ++totalShown;
        }
        checkedAll += on;
        checkedShown += on && shown;
    }
    return {M::checkStateFor(checkedAll, totalAll), M::checkStateFor(checkedShown, totalShown)};
}

TEST(LumBaseTreeModel, CheckAllAgreesWithARecountAfterEveryRow) {
    // The seed is put in the trace, so a failing run names the value that its rows were drawn
    // from.
    std::mt19937 random(halvo::test::testSeed());
    SCOPED_TRACE(halvo::test::testSeed());
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Fixture f;
        // The different remainders of the round number mix the settings: counting mode by 2,
        // removal during the run by 3, check or uncheck by 4 and the treatment of hidden rows by
        // 5.
        const bool checkableOnly = round % 2 == 1;
        f.model->setCountCheckableRowsOnly(checkableOnly);
        std::vector<int> rows(40);
        // The remainder 0 to 2 is shifted to -1, 0 or 1, the values that fill() understands.
        for (int& r : rows) r = int(random() % 3) - 1;
        f.fill(rows);
        for (int row = 0; row < 40; ++row) {
            if (random() % 3 == 0) f.view.setRowHidden(row, QModelIndex(), true);
            if (random() % 2 == 0) f.model->setCellData(row, 0, M::CheckWhenHiddenRole, true);
        }
        int mismatches = 0;
        // signalDataChanged follows the header states of the same write.
        QObject::connect(f.model, &M::signalDataChanged, f.model, [&](int, int) {
            if (std::make_pair(f.lastAll(), f.lastVisible()) != recountedStates(f, checkableOnly)) ++mismatches;
        });
        // A page slot removing a row in the middle of the run must not
        // leave the running totals stale.
        if (round % 3 == 0)
            QObject::connect(f.model, &M::signalDataChanged, f.model, [&](int row, int) {
                // This slot is connected after the comparing one, so the states for row 10 are
                // compared before rows 30 and 31 go. Later rows are then compared against the
                // shorter list.
                if (row == 10) f.model->removeRows(30, 2);
            });
        f.forget();
        f.model->setAllRowsChecked(round % 4 < 2, round % 5 != 0);
        EXPECT_EQ(mismatches, 0);
        // Each write sends one header state and one data signal. The removal adds one header state
        // without a data signal, but it happens only if row 10 was changed; 38 rows left out of 40
        // show that it did.
        EXPECT_EQ(f.all.size(), f.changed.size() + (round % 3 == 0 && f.model->rowCount() == 38 ? 1 : 0));
    }
}

TEST(LumBaseTreeModel, RemovalsAndSwapsRejectRangesTheRowsDoNotHold) {
    Fixture f;
    f.fill({1, 0, 1});
    f.model->setItemText(1, 2, QStringLiteral("b"));
    f.model->setItemText(2, 2, QStringLiteral("c"));
    // Two rows from row 2 would need rows 2 and 3, but the model ends at row 2. A rejected call
    // leaves the rows as they were.
    EXPECT_FALSE(f.model->removeRows(2, 2));
    EXPECT_FALSE(f.model->removeRows(-1, 1));
    EXPECT_FALSE(f.model->swapRowCells(0, 1, 0, 2));  // row 0 holds one cell
    // The first two arguments are the rows, the last two the first and last column to swap. Row 3
    // does not exist here.
    EXPECT_FALSE(f.model->swapRowCells(0, 3, 0, 0));
    EXPECT_EQ(f.model->rowCount(), 3);
    // Swapping a row with itself succeeds even though column 9 lies past its cells.
    EXPECT_TRUE(f.model->swapRowCells(1, 1, 0, 9));
    // Only column 2 changes places between rows 1 and 2, so the text of row 1 in column 0 stays.
    EXPECT_TRUE(f.model->swapRowCells(1, 2, 2, 2));
    EXPECT_EQ(f.model->cellData(1, 2, Qt::DisplayRole).toString(), QStringLiteral("c"));
    EXPECT_EQ(f.model->cellData(1, 0, Qt::DisplayRole).toString(), QStringLiteral("row 1"));
    f.forget();
    EXPECT_TRUE(f.model->removeRows(1, 2));
    EXPECT_EQ(f.model->rowCount(), 1);
    // Only row 0 is left and it is checked, 1 of 1, so the removal itself reports 32.
    EXPECT_EQ(f.lastAll(), 32);
}

TEST(LumBaseTreeModel, SortIsStableAndIgnoresUnknownOrders) {
    M model;
    model.setColumnCount(2);
    model.setSortRole(Qt::UserRole + 9);
    // Ascending by these keys gives rows 1, 3, 2, 0. Rows 1 and 3 share the key 1 and must keep
    // their order.
    const int keys[] = {3, 1, 2, 1};
    for (int row = 0; row < 4; ++row) {
        model.setCellData(row, 1, Qt::UserRole + 9, keys[row]);
        model.setItemText(row, 0, QString::number(row));
    }
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // 2 is neither ascending nor descending; the call must leave the rows alone and send no reset.
    model.sort(1, Qt::SortOrder(2));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(model.cellData(0, 0, Qt::DisplayRole).toString(), QStringLiteral("0"));
    model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(resets.size(), 1);
    QStringList order;
    for (int row = 0; row < 4; ++row) order << model.cellData(row, 0, Qt::DisplayRole).toString();
    EXPECT_EQ(order, (QStringList{"1", "3", "2", "0"}));
}

// The neighbour-exchange sort, as the reference the model's order must match.
std::vector<int> exchangeSorted(std::vector<QVariant> keys, bool ascending) {
    std::vector<int> rows(keys.size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    for (size_t pass = 0; pass + 1 < keys.size(); ++pass) {
        // Each pass carries the last key in the order to the end, so the next one can stop a step
        // earlier. A pass without a swap means the keys are in order.
        bool swapped = false;
        for (size_t j = 0; j + pass + 1 < keys.size(); ++j) {
            // The strict comparison leaves equal keys where they are, which makes this sort stable
            // in both directions.
            const bool swap = ascending ? keys[j] > keys[j + 1] : keys[j] < keys[j + 1];
            if (swap) {
                std::swap(keys[j], keys[j + 1]);
                std::swap(rows[j], rows[j + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    QT_WARNING_POP
    return rows;
}

TEST(LumBaseTreeModel, SortMatchesAnExchangeSortOnRandomColumns) {
    std::mt19937 random(halvo::test::testSeed());
    SCOPED_TRACE(halvo::test::testSeed());
    const QStringList words{"alpha", "beta", "gamma", "delta", ""};
    struct Column {
        const char* name;
        std::function<QVariant()> draw;
    };
    const Column columns[] = {
        {"ints", [&] { return QVariant(int(random() % 2001) - 1000); }},
        {"repeated strings", [&] { return QVariant(words[random() % words.size()]); }},
        {"dates with missing cells",
         [&] { return random() % 4 == 0 ? QVariant() : QVariant(QDate(2020, 1, 1).addDays(random() % 60)); }},
    };
    for (const Column& column : columns) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(column.name) + (ascending ? " ascending" : " descending"));
            M model;
            model.setColumnCount(2);
            std::vector<QVariant> keys;
            for (int row = 0; row < 1000; ++row) {
                keys.push_back(column.draw());
                // Column 0 keeps the original row number, so reading it after the sort gives the
                // order to compare with the reference.
                model.setCellData(row, 0, Qt::UserRole + 20, row);
                // A missing date is left unwritten, so the model has to sort a cell that reads as
                // invalid. The row exists all the same through column 0.
                if (keys.back().isValid()) model.setCellData(row, 1, Qt::DisplayRole, keys.back());
            }
            model.sort(1, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            const std::vector<int> expected = exchangeSorted(keys, ascending);
            std::vector<int> got;
            for (int row = 0; row < 1000; ++row) got.push_back(model.cellData(row, 0, Qt::UserRole + 20).toInt());
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(LumBaseTreeModel, ModelTesterStaysSilentThroughChanges) {
    Fixture f;
    // In this mode the tester aborts the run at the first broken model rule, so the test has to do
    // no more than go through the changes.
    QAbstractItemModelTester tester(f.model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    f.fill({1, 0, -1, 1, 0});
    for (int row = 0; row < 5; ++row) f.model->setItemText(row, 1, QString::number(5 - row));
    f.model->sort(1, Qt::AscendingOrder);
    f.model->sort(1, Qt::DescendingOrder);
    f.model->removeRows(1, 2);
    // Two of the five rows are gone, so row 3 is the one just past the end. The write between the
    // start and finish calls creates the row that was announced.
    f.model->startInsertRows(QModelIndex(), 3, 3);
    f.model->setItemText(3, 0, QStringLiteral("appended"));
    f.model->finishInsertRows();
    f.model->clearRows();
    EXPECT_TRUE(f.model->isEmpty());
    EXPECT_FALSE(f.model->hasVisibleRow());
}

}  // namespace
