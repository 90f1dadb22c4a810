// The project tree of the enterprise chooser and the project switcher:
// 2,000 projects four levels deep loaded into it, then a one-letter search
// that matches 500 of them (the results tree keeps every match under its
// ancestors, expanded, the column fitted). The anchor is what a Qt
// programmer would otherwise write: the same items appended to a
// QStandardItemModel under their parents and a recursive
// QSortFilterProxyModel filtering it in the same view, expanded. Making the
// widgets and the records is not timed. Runs offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>

#include <string>
#include <vector>

#include "app/devicetree/halvo_project_tree_view.h"
#include "app/devicetree/halvo_project_tree_widget.h"
#include "bench/support/ratio_main.h"
#include "business/halvo/project.h"

namespace {

using Project = kbusiness::HalvoBusiness::project::Project;

constexpr int kProjects = 2000;
constexpr int kMatches = 500;
const QString kSearch = QStringLiteral("q");
constexpr int kNameRole = 261;

// 20 top-level projects, 5 children each, 4 below each of those, and the
// rest spread over the level-3 projects as level-4 leaves; every fourth
// project's name holds the letter searched for.
const std::vector<Project>& projects() {
    static const std::vector<Project> made = [] {
        std::vector<Project> out;
        auto add = [&](const std::string& parent, int level) {
            Project p;
            const int n = static_cast<int>(out.size());
            p.projectId = "P" + std::to_string(n);
            p.parentId = parent;
            p.level = level;
            p.order = n;
            p.name = (n % 4 == 0 ? "项目 q " : "项目 ") + std::to_string(n);
            out.push_back(p);
            return p.projectId;
        };
        std::vector<std::string> level3;
        for (int a = 0; a < 20; ++a) {
            const std::string top = add("", 1);
            for (int b = 0; b < 5; ++b) {
                const std::string mid = add(top, 2);
                for (int c = 0; c < 4; ++c) level3.push_back(add(mid, 3));
            }
        }
        for (size_t i = 0; out.size() < static_cast<size_t>(kProjects); ++i) add(level3[i % level3.size()], 4);
        for (Project& p : out) p.hasChildren = false;
        QHash<QString, int> index;
        for (size_t i = 0; i < out.size(); ++i) index.insert(QString::fromStdString(out[i].projectId), int(i));
        for (const Project& p : out) {
            if (!p.parentId.empty()) out[index.value(QString::fromStdString(p.parentId))].hasChildren = true;
        }
        return out;
    }();
    return made;
}

void BM_HalvoProjectTreeWidget(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        HalvoProjectTreeWidget widget;
        state.ResumeTiming();
        widget.slotLoadProjects(projects());
        widget.showSearchResults(kSearch);
        state.PauseTiming();
        if (widget.searchModel()->match(widget.searchModel()->index(0, 0), kNameRole, kSearch, -1,
                                        Qt::MatchContains | Qt::MatchRecursive)
                .size() != kMatches) {
            state.SkipWithError("the search did not find every match");
        }
        state.ResumeTiming();
    }
}

void BM_QSortFilterProxyModel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QStandardItemModel model;
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.setRecursiveFilteringEnabled(true);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setFilterRole(kNameRole);
        HalvoProjectTreeView view;
        view.setModel(&proxy);
        state.ResumeTiming();
        QHash<QString, QStandardItem*> byId;
        for (const Project& p : projects()) {
            auto* item = new QStandardItem;
            item->setData(p.order, 257);
            item->setData(p.level, 258);
            item->setData(p.hasChildren, 259);
            item->setData(QString::fromStdString(p.projectId), 260);
            item->setData(QString::fromStdString(p.name), kNameRole);
            QStandardItem* parent = byId.value(QString::fromStdString(p.parentId));
            (parent ? parent : model.invisibleRootItem())->appendRow(item);
            byId.insert(QString::fromStdString(p.projectId), item);
        }
        proxy.setFilterFixedString(kSearch);
        view.expandAll();
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

HALVO_ONE_PASS_BENCH(BM_HalvoProjectTreeWidget);
HALVO_ONE_PASS_BENCH(BM_QSortFilterProxyModel);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"2,000 projects loaded and a one-letter search matching 500",
                                        "BM_HalvoProjectTreeWidget", "BM_QSortFilterProxyModel"}});
}
