// The check-box list as the message and export pages use it: 10,000 rows of
// six columns, sorted by a text column, the rows lacking a search text
// hidden, every counted row checked and both header states read. The
// anchor is what a Qt programmer would otherwise write: a
// QSortFilterProxyModel over a QStandardItemModel doing the same sort,
// setFilterFixedString and setCheckState on the visible rows. Filling the
// models is not timed. Runs offscreen.

#include <benchmark/benchmark.h>

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <memory>

#include "bench/support/offscreen_ratio_main.h"
#include "ui/widgets/lum_base_tree_model.h"

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 6;
constexpr int kSortColumn = 2;
const QString kSearch = QStringLiteral("7");

// A text that varies over the rows in a fixed, shuffled-looking order.
QString cellText(int row, int column) {
    return QStringLiteral("device %1 item %2").arg((row * 7919 + column * 104729) % 100003).arg(column);
}

void BM_LumBaseTreeModel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTreeView view;
        auto* model = new LumBaseTreeModel(&view);
        view.setModel(model);
        model->setColumnCount(kColumns);
        int all = 0, visible = 0;
        QObject::connect(model, &LumBaseTreeModel::signalHeaderCheckboxChanged, [&](int s) { all = s; });
        QObject::connect(model, &LumBaseTreeModel::signalHeaderVisibleCheckboxChanged, [&](int s) { visible = s; });
        model->clearRows();
        // Cells of the later columns first, so the column-0 writes that
        // recount the header come last and once per row.
        for (int row = 0; row < kRows; ++row) {
            for (int column = 1; column < kColumns; ++column) model->setItemText(row, column, cellText(row, column));
        }
        for (int row = 0; row < kRows; ++row) model->setCellData(row, 0, LumBaseTreeModel::CheckableRole, true);
        state.ResumeTiming();

        model->sort(kSortColumn, Qt::AscendingOrder);
        for (int row = 0; row < kRows; ++row)
            view.setRowHidden(row, QModelIndex(),
                              !model->cellData(row, kSortColumn, Qt::DisplayRole).toString().contains(kSearch));
        model->setAllRowsChecked(true, false);
        benchmark::DoNotOptimize(all + visible);
    }
}

void BM_QSortFilterProxyModel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QStandardItemModel source(kRows, kColumns);
        for (int row = 0; row < kRows; ++row) {
            auto* first = new QStandardItem;
            first->setCheckable(true);
            source.setItem(row, 0, first);
            for (int column = 1; column < kColumns; ++column)
                source.setItem(row, column, new QStandardItem(cellText(row, column)));
        }
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&source);
        proxy.setFilterKeyColumn(kSortColumn);
        QTreeView view;
        view.setModel(&proxy);
        state.ResumeTiming();

        proxy.sort(kSortColumn, Qt::AscendingOrder);
        proxy.setFilterFixedString(kSearch);
        for (int row = 0; row < proxy.rowCount(); ++row)
            source.itemFromIndex(proxy.mapToSource(proxy.index(row, 0)))->setCheckState(Qt::Checked);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_LumBaseTreeModel);
HALVO_ONE_PASS_BENCH(BM_QSortFilterProxyModel);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runOffscreenRatioMain(
        argc, argv, {{"10,000 rows sorted, filtered and checked", "BM_LumBaseTreeModel", "BM_QSortFilterProxyModel"}});
}
