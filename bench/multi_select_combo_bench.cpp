// The multi-select combo box as the export pages use it: filled with 2,000
// channel rows behind an "all" row, then "all" checked, unchecked, and 100
// single rows toggled, each change rebuilding the field's summary and tool
// tip. The anchor is what a Qt programmer would otherwise write: a
// QListView over a QStandardItemModel of 2,000 checkable items, doing the
// same check-state changes without any summary. Runs offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStandardItemModel>

#include <cstdio>

#include "bench/support/ratio_main.h"
#include "ui/widgets/lum_multi_select_combo_box.h"

namespace {

constexpr int kRows = 2000;
constexpr int kSingleToggles = 100;

QString channelName(int i) { return QStringLiteral("NVR-%1 channel %2").arg(i / 64 + 1).arg(i % 64 + 1); }

// Rows toggled singly: spread over the list with a fixed stride.
int singleRow(int k) { return 1 + (k * 37) % kRows; }

void BM_LumMultiSelectComboBox(benchmark::State& state) {
    for (auto _ : state) {
        LumMultiSelectComboBox combo;
        combo.resize(240, 32);
        combo.addItem(QStringLiteral("all"), QVariant());
        for (int i = 0; i < kRows; ++i) combo.addItem(channelName(i), QVariant(i));
        emit combo.activated(0);
        emit combo.activated(0);
        for (int k = 0; k < kSingleToggles; ++k) emit combo.activated(singleRow(k));
        benchmark::DoNotOptimize(combo.checkedItems().size());
    }
}

void BM_QListViewCheckable(benchmark::State& state) {
    for (auto _ : state) {
        QStandardItemModel model;
        QListView view;
        view.setModel(&model);
        view.resize(240, 400);
        for (int i = 0; i < kRows; ++i) {
            auto* item = new QStandardItem(channelName(i));
            item->setCheckable(true);
            item->setData(i, Qt::UserRole + 1);
            model.appendRow(item);
        }
        for (Qt::CheckState all : {Qt::Checked, Qt::Unchecked})
            for (int r = 0; r < kRows; ++r) model.item(r)->setCheckState(all);
        for (int k = 0; k < kSingleToggles; ++k) {
            QStandardItem* item = model.item(singleRow(k) - 1);
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        benchmark::DoNotOptimize(model.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_LumMultiSelectComboBox);
HALVO_ONE_PASS_BENCH(BM_QListViewCheckable);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return halvo::bench::runRatioMain(
        argc, argv, {{"2,000 rows filled, all toggled, 100 rows toggled", "BM_LumMultiSelectComboBox", "BM_QListViewCheckable"}});
}
