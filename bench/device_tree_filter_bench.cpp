// Filter-as-you-type over a device tree of 5,000 cameras in 50 regions:
// the texts "c", "ca", "cam", "cam-1", "cam-12" one after the other, each
// up to the view's next layout. Ours: the device trees' row-hiding filter.
// Anchor: what a Qt developer would reach for, a case-insensitive
// QSortFilterProxyModel with recursive filtering over the same model in the
// same kind of view.

#include <benchmark/benchmark.h>

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <memory>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/tree_view_filter.h"
#include "bench/support/offscreen_ratio_main.h"
#include "bench/support/tree_filter_anchor.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;

constexpr int kRegions = 50;
constexpr int kPerRegion = 100;
const char* const kTexts[] = {"c", "ca", "cam", "cam-1", "cam-12"};

QStandardItem* add(QStandardItem* parent, int kind, const QString& name) {
    auto* item = new QStandardItem(name);
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    parent->appendRow(item);
    return item;
}

std::unique_ptr<QStandardItemModel> makeTree() {
    auto model = std::make_unique<QStandardItemModel>();
    QStandardItem* project = add(model->invisibleRootItem(), util::kProject, "Project");
    int n = 0;
    for (int r = 0; r < kRegions; ++r) {
        QStandardItem* region = add(project, util::kRegion, QString("Region %1").arg(r));
        for (int d = 0; d < kPerRegion; ++d) add(region, util::kDevice, QString("cam-%1").arg(n++));
    }
    return model;
}

void BM_FilterTreeView(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto model = makeTree();
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setModel(model.get());
        view.resize(300, 700);
        view.show();
        state.ResumeTiming();
        halvo::bench::typeOneAfterAnother(view, kTexts, [&](const QString& text) {
            filterTreeView(model.get(), &view, text, util::kRoleName);
        });
        benchmark::DoNotOptimize(view.isRowHidden(0, QModelIndex()));
    }
}

void BM_QSortFilterProxyModel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto model = makeTree();
        QSortFilterProxyModel proxy;
        halvo::bench::setUpFilterProxy(proxy, model.get(), util::kRoleName);
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setModel(&proxy);
        view.resize(300, 700);
        view.show();
        state.ResumeTiming();
        halvo::bench::typeIntoFilterProxy(proxy, view, kTexts);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_FilterTreeView);
HALVO_ONE_PASS_BENCH(BM_QSortFilterProxyModel);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runOffscreenRatioMain(argc, argv,
                                               {{"5,000 cameras filtered as c, ca, cam, cam-1, cam-12",
                                                 "BM_FilterTreeView", "BM_QSortFilterProxyModel"}});
}
