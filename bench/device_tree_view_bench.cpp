// The preview tree of the large generated enterprise (20 projects, 200
// regions, 5,000 devices with recorder channels) shown in a QTreeView until
// its first paint ends:
//  - ours: the device tree receiver builds the model from the loader's
//    signals (the walk from the root over the simulated platform, recorded
//    once before timing and replayed in order), with the device delegate;
//  - anchor: what a Qt programmer would otherwise write: a
//    QStandardItemModel filled by appendRow with the same rows and the same
//    roles (taken from our tree before timing), in the same view with the
//    same delegate.
// Making the views and the anchor's row table is not timed. The ratio is
// ours/anchor; the goal is <= 1.2. Runs offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdio>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_receiver.h"
#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/devicetree/recorded_tree_load.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace dl = kbusiness::HalvoBusiness::deviceList;

constexpr int kSeed = 1;
constexpr const char* kPattern = "*.tree-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=tree-bench-cookie";

// One row of the anchor's table: its roles and its child rows.
struct Row {
    std::map<int, QVariant> roles;
    std::vector<Row> children;
};

struct Recorded {
    halvo::test::devicetree::RecordedTreeLoad walk;
    std::vector<Row> rows;  // the top rows of our tree
    size_t items = 0;
    bool ok = false;
};

void snapshot(const QStandardItem* parent, std::vector<Row>& out, size_t& items) {
    for (int r = 0; r < parent->rowCount(); ++r) {
        const QStandardItem* item = parent->child(r);
        Row row;
        for (int role = util::kRoleKind; role <= util::kRolePlaceholderSortKey; ++role) {
            const QVariant v = item->data(role);
            if (v.isValid()) row.roles.emplace(role, v);
        }
        ++items;
        snapshot(item, row.children, items);
        out.push_back(std::move(row));
    }
}

void prepareView(QTreeView& view, QAbstractItemModel* model, HalvoDeviceItemDelegate& delegate) {
    view.setHeaderHidden(true);
    view.setIndentation(0);
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setModel(model);
    view.setItemDelegate(&delegate);
    view.resize(320, 800);
}

// Shows the view and paints it once, synchronously.
void showAndPaint(QTreeView& view) {
    view.show();
    view.viewport()->repaint();
}

// Records the walk and our tree's rows into `made`; made.ok says whether
// both came whole.
void prepare(Recorded& made) {
    static halvo::test::TempDir dir;
    nlohmann::json lists;
    const std::string scenario = halvo::bench::writeLargeEnterpriseScenario(dir, kSeed, lists);
    if (scenario.empty()) return;
    const std::string db = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(db, std::string(32, '\x5b'));
    if (kbusiness::HalvoBusiness::DeviceTreeCacheDb::instance()->open(db) != 0) return;
    halvo::bench::PlatformWalk platform("Halvo Device Tree Bench Root", kPattern, "api.tree-bench.halvo.test",
                                        scenario, kCookie);
    auto gateway = platform.gateway();
    if (!gateway || made.walk.record(gateway) != 0) return;
    // Our tree once, for the anchor's table of the same rows and roles.
    auto points = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex;
    QStandardItemModel model;
    HalvoDeviceTreeReceiver receiver(&model, nullptr, nullptr, util::kModePreview, nullptr,
                                     MonitorPointsRef{points, &mutex});
    made.walk.replay(receiver, MonitorPointsRef{points, &mutex});
    snapshot(model.invisibleRootItem(), made.rows, made.items);
    made.ok = made.items > 5000;
}

Recorded& recorded() {
    static Recorded r;
    static const bool prepared = (prepare(r), true);
    (void)prepared;
    return r;
}

void BM_DeviceTreeReceiver(benchmark::State& state) {
    if (!recorded().ok) return state.SkipWithError("the recorded walk is missing");
    for (auto _ : state) {
        state.PauseTiming();
        auto points = std::make_shared<dl::MonitorPoints>();
        std::shared_mutex mutex;
        const MonitorPointsRef ref{points, &mutex};
        QStandardItemModel model;
        HalvoDeviceItemDelegate delegate(util::kModePreview);
        QTreeView view;
        prepareView(view, &model, delegate);
        HalvoDeviceTreeReceiver receiver(&model, &view, &delegate, util::kModePreview, nullptr, ref);
        state.ResumeTiming();

        recorded().walk.replay(receiver, ref);
        showAndPaint(view);
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void fill(QStandardItem* parent, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        auto* item = new QStandardItem;
        for (const auto& [role, value] : row.roles) item->setData(value, role);
        fill(item, row.children);
        parent->appendRow(item);
    }
}

void BM_QStandardItemModel(benchmark::State& state) {
    if (!recorded().ok) return state.SkipWithError("the recorded walk is missing");
    for (auto _ : state) {
        state.PauseTiming();
        QStandardItemModel model;
        HalvoDeviceItemDelegate delegate(util::kModePreview);
        QTreeView view;
        prepareView(view, &model, delegate);
        state.ResumeTiming();

        fill(model.invisibleRootItem(), recorded().rows);
        showAndPaint(view);
        benchmark::DoNotOptimize(model.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_DeviceTreeReceiver);
HALVO_ONE_PASS_BENCH(BM_QStandardItemModel);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return halvo::bench::runRatioMain(
        argc, argv, {{"the large preview tree built and first painted", "BM_DeviceTreeReceiver",
                      "BM_QStandardItemModel"}},
        [](double ours, double anchor) {
            std::printf("%zu items: receiver %.0f ms, appendRow %.0f ms (goal: ratio <= 1.2)\n", recorded().items,
                        ours, anchor);
        });
}
