// Filter-as-you-type in the device tree panel over the large generated
// enterprise (20 projects, 200 regions, 5,000 devices and the recorders'
// 2,000 channels), loaded into the panel from the simulated platform as
// the program loads it: the panel's own loader, every project from the
// root. The scenario names its devices "Ipc 0002", "Networkvideorecorder
// 0001" and "Channel 3 of NVR000001", not "cam-…": the texts typed are
// "i", "ip", "ipc", "ipc 1", "ipc 12", a camera's name letter by letter as
// "c" … "cam-12" are over the synthetic tree of device_tree_filter_bench.
// Each text is set on the panel's search field (its text change runs the
// panel's own search) and measured up to the tree view's next layout.
//  - ours: the panel;
//  - anchor: a case-insensitive QSortFilterProxyModel with recursive
//    filtering over the panel's model, in a tree view set up as the
//    panel's (style, delegate, size), every branch opened.
// Loading the tree is done once, before timing; clearing the search and
// folding the tree back as loaded between runs is not timed.
// The ratio is ours/anchor; the goal is <= 1.0. Runs offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <iterator>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_device_item_delegate.h"
#include "app/devicetree/halvo_device_tree_loader.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "app/devicetree/halvo_device_tree_widget.h"
#include "bench/support/platform_walk.h"
#include "bench/support/ratio_main.h"
#include "bench/support/tree_filter_anchor.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_points.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace hb = kbusiness::HalvoBusiness;

constexpr int kSeed = 1;
constexpr int kLoadTimeoutMs = 300000;
constexpr const char* kPattern = "*.panel-filter-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=panel-filter-bench-cookie";
const char* const kTexts[] = {"i", "ip", "ipc", "ipc 1", "ipc 12"};

// The panel with the large enterprise loaded, for the whole run; made
// before the benchmarks and gone before the application.
class LoadedPanel {
public:
    ~LoadedPanel() {
        panel_.reset();
        loader_.reset();
        if (opened_) hb::DeviceTreeCacheDb::instance()->close();
    }

    // Loads the tree on the first call; whether it came whole.
    bool ready() {
        if (!tried_) {
            tried_ = true;
            ok_ = load();
        }
        return ok_;
    }

    QTreeView& view() { return *panel_->treeView(); }
    QStandardItemModel* model() { return panel_->model(); }
    QLineEdit& search() { return *panel_->findChild<QLineEdit*>("searchLineEdit"); }
    size_t devices() const { return devices_; }

    // The device and channel rows whose name holds `text`, ignoring case.
    int matching(const QString& text) {
        int count = 0;
        forEachDevice([&](QStandardItem* item) {
            if (item->data(util::kRoleName).toString().contains(text, Qt::CaseInsensitive)) ++count;
        });
        return count;
    }
    // The device and channel rows the view shows (none of their rows hidden).
    int shown() {
        int count = 0;
        forEachDevice([&](QStandardItem* item) {
            for (const QStandardItem* i = item; i; i = i->parent()) {
                if (view().isRowHidden(i->row(), i->parent() ? i->parent()->index() : QModelIndex())) return;
            }
            ++count;
        });
        return count;
    }

    // The search cleared and the branches open as the load left them.
    void reset() {
        search().clear();
        view().collapseAll();
        for (const QPersistentModelIndex& index : expanded_) view().expand(index);
        view().doItemsLayout();
    }

private:
    template <class F>
    void forEachDevice(F&& visit) {
        util::forEachItem(model()->invisibleRootItem(), [&](QStandardItem* item) {
            const int kind = item->data(util::kRoleKind).toInt();
            if (kind == util::kDevice || kind == util::kChannel) visit(item);
        });
    }

    bool load() {
        nlohmann::json lists;
        const std::string scenario = halvo::bench::writeLargeEnterpriseScenario(dir_, kSeed, lists);
        if (scenario.empty()) return false;
        const std::string db = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(db, std::string(32, '\x5c'));
        if (hb::DeviceTreeCacheDb::instance()->open(db) != 0) return false;
        opened_ = true;
        platform_ = std::make_unique<halvo::bench::PlatformWalk>(
            "Halvo Panel Filter Bench Root", kPattern, "api.panel-filter-bench.halvo.test", scenario, kCookie);
        HalvoDeviceTreeLoader::Environment env;
        env.gateway = platform_->gateway();
        if (!env.gateway) return false;
        env.isCloudLogin = [] { return false; };
        env.currentUserFolder = [this] { return dir_.path(); };
        env.monitorPoints = points_;
        env.monitorPointsMutex = &mutex_;
        if (hb::project::setCurrentProjectId(lists["projects"][0]["projectId"].get<std::string>()) != 0) return false;
        loader_ = HalvoDeviceTreeLoader::create(env);

        HalvoDeviceTreeWidget::Environment panelEnv;
        panelEnv.isCloudLogin = [] { return false; };
        panelEnv.mayManage = [](const QString&) { return true; };
        panelEnv.points = MonitorPointsRef{points_, &mutex_};
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(std::move(panelEnv));
        panel_->setTreeMode(util::kModePreview);
        panel_->resize(320, 800);
        panel_->show();
        panel_->loadTree(loader_.get());
        // Connected after the panel, so the loop ends once the panel has seen the end.
        int code = -1;
        QEventLoop loop;
        QObject::connect(loader_.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, &loop, [&](int c) {
            code = c;
            loop.quit();
        });
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        loader_->loadAll();
        loop.exec();
        if (code != 0) return false;

        forEachDevice([&](QStandardItem*) { ++devices_; });
        util::forEachItem(model()->invisibleRootItem(), [&](QStandardItem* item) {
            if (view().isExpanded(item->index())) expanded_.emplace_back(item->index());
        });
        return devices_ >= 5000;
    }

    halvo::test::TempDir dir_;
    std::unique_ptr<halvo::bench::PlatformWalk> platform_;
    std::shared_ptr<hb::deviceList::MonitorPoints> points_ = std::make_shared<hb::deviceList::MonitorPoints>();
    std::shared_mutex mutex_;  // guards *points_ against the loader's threads
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
    std::vector<QPersistentModelIndex> expanded_;  // the branches the load left open
    size_t devices_ = 0;  // device and channel rows
    bool tried_ = false;
    bool ok_ = false;
    bool opened_ = false;
};

LoadedPanel* loaded = nullptr;  // main's

void BM_DeviceTreePanel(benchmark::State& state) {
    if (!loaded->ready()) return state.SkipWithError("the large enterprise did not load into the panel");
    for (auto _ : state) {
        state.PauseTiming();
        loaded->reset();
        state.ResumeTiming();
        halvo::bench::typeOneAfterAnother(loaded->view(), kTexts,
                                          [](const QString& text) { loaded->search().setText(text); });
        state.PauseTiming();
        // The last text's matches alone show: the pass did search.
        const QString last = QString::fromLatin1(kTexts[std::size(kTexts) - 1]);
        if (loaded->shown() != loaded->matching(last)) return state.SkipWithError("the panel shows other rows");
        state.ResumeTiming();
    }
}

// `view` set up as the panel's tree view is.
void likeThePanels(QTreeView& view, const QTreeView& panels) {
    view.setHeaderHidden(panels.isHeaderHidden());
    view.setIndentation(panels.indentation());
    view.setRootIsDecorated(panels.rootIsDecorated());
    view.setUniformRowHeights(panels.uniformRowHeights());
    view.setHorizontalScrollBarPolicy(panels.horizontalScrollBarPolicy());
    view.setStyleSheet(panels.styleSheet());
    view.resize(panels.size());
}

void BM_QSortFilterProxyModel(benchmark::State& state) {
    if (!loaded->ready()) return state.SkipWithError("the large enterprise did not load into the panel");
    for (auto _ : state) {
        state.PauseTiming();
        loaded->reset();
        QSortFilterProxyModel proxy;
        halvo::bench::setUpFilterProxy(proxy, loaded->model(), util::kRoleName);
        HalvoDeviceItemDelegate delegate(util::kModePreview);
        QTreeView view;
        likeThePanels(view, loaded->view());
        view.setModel(&proxy);
        view.setItemDelegate(&delegate);
        view.show();
        view.doItemsLayout();
        state.ResumeTiming();
        halvo::bench::typeIntoFilterProxy(proxy, view, kTexts);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_DeviceTreePanel);
HALVO_ONE_PASS_BENCH(BM_QSortFilterProxyModel);

// How many device and channel rows each text matches.
void printMatches() {
    std::printf("%zu device and channel rows; matching:", loaded->devices());
    for (const char* text : kTexts) std::printf(" \"%s\" %d", text, loaded->matching(QString::fromLatin1(text)));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LoadedPanel panel;
    loaded = &panel;
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"the large enterprise's panel filtered as i, ip, ipc, ipc 1, ipc 12", "BM_DeviceTreePanel",
          "BM_QSortFilterProxyModel"}},
        [](double ours, double anchor) {
            printMatches();
            std::printf("panel %.1f ms, QSortFilterProxyModel %.1f ms (goal: ratio <= 1.0)\n", ours, anchor);
        });
}
