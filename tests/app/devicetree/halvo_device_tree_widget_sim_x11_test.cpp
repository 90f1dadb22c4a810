// The device tree panel in preview mode over the simulated platform's
// small enterprise, on an X server of its own: the rows carry the names and
// "(online/total)" counts the scenario gives and the screen shows them as
// written; typing a device's name leaves it with its ancestors and clearing
// shows every row again; the sort button's three states over the loaded
// regions.

// Before any Qt header: the gateway headers use "signals" as a plain name.
#include "tests/app/devicetree/device_tree_sim_rig.h"
// clang-format off
#include "app/devicetree/halvo_device_tree_widget.h"
// clang-format on

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/simulator.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
namespace gui = halvo::test::gui;
using nlohmann::json;

constexpr int kLeft = 40;
constexpr int kTop = 30;

// The item's own id in a path: its project, region or device id.
std::string idOf(const QStandardItem* item) {
    switch (item->data(util::kRoleKind).toInt()) {
        case util::kProject:
            return item->data(util::kRoleProjectId).toString().toStdString();
        case util::kRegion:
            return item->data(util::kRoleRegionId).toString().toStdString();
        default:
            return item->data(util::kRoleDeviceId).toString().toStdString();
    }
}

json pathOf(const QStandardItem* item) {
    std::vector<std::string> ids;
    for (const QStandardItem* i = item; i; i = i->parent()) ids.push_back(idOf(i));
    std::reverse(ids.begin(), ids.end());
    return json(ids);
}

void forEach(QStandardItem* parent, const std::function<void(QStandardItem*)>& f) {
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem* child = parent->child(r);
        f(child);
        forEach(child, f);
    }
}

// A screen grab as a picture.
QImage toImage(const halvo::test::Xvfb::Image& shot) {
    QImage image(shot.width, shot.height, QImage::Format_RGB32);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const auto c = shot.at(x, y);
            image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    }
    return image;
}

// A strip of text written as the rows write it (12-pixel "Microsoft
// YaHei") on a given background, shown on the same screen so that
// its pixels go through what the rows' pixels go through.
class TextStrip : public QWidget {
public:
    // `name` then `count` right after it, as the rows put a count after a name.
    TextStrip(const QString& name, const QString& count, const QColor& pen, const QColor& background)
        : name_(name), count_(count), pen_(pen), background_(background) {
        font_.setFamily(QStringLiteral("Microsoft YaHei"));
        font_.setPixelSize(12);
        setWindowFlags(Qt::FramelessWindowHint);
        const QFontMetrics metrics(font_);
        setFixedSize(metrics.horizontalAdvance(name) + metrics.horizontalAdvance(count) + 2, metrics.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), background_);
        p.setFont(font_);
        p.setPen(pen_);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, name_);
        const int left = QFontMetrics(font_).horizontalAdvance(name_);
        p.drawText(rect().adjusted(left, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, count_);
    }

private:
    QString name_;
    QString count_;
    QColor pen_;
    QColor background_;
    QFont font_;
};

// The pens of an online row and of an offline device's.
constexpr const char* kOnlinePen = "#333333";
constexpr const char* kOfflinePen = "#999999";

// Where the strip sits on the screen (right of the panel).
constexpr int kStripLeft = 500;
constexpr int kStripTop = 40;

// The least mean difference between `reference` and the screen anywhere in
// `row` (give or take a few pixels up and down): near 0 where it shows it.
double bestMatch(const QImage& screen, const QRect& row, const QImage& reference) {
    double best = std::numeric_limits<double>::max();
    const int width = reference.width();
    const int height = reference.height();
    for (int top = std::max(0, row.top() - 3); top + height <= std::min(screen.height(), row.bottom() + 4); ++top) {
        for (int left = row.left(); left + width <= std::min(screen.width(), row.right() + 1); ++left) {
            best = std::min(best, gui::meanAbsoluteDifference(screen.copy(left, top, width, height), reference));
        }
    }
    return best;
}

class PanelOverSmallX11 : public testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        ASSERT_TRUE(halvo::test::haveProgram("jq"));
        ASSERT_NO_FATAL_FAILURE(rig_.openCache(8231));
        ASSERT_NO_FATAL_FAILURE(rig_.serveSmall(json::array(), false, false));
        const std::string scenario = rig_.dir.file("scenario.json");
        std::ofstream(scenario) << rig_.lists.dump();
        const halvo::test::CommandResult jq = halvo::test::runCommand(
            {"jq", "-c", "-f", halvo::test::Simulator::simDir() + "/server/expected_tree.jq", scenario});
        ASSERT_EQ(jq.exitCode, 0) << jq.err;
        for (const json& row : json::parse(jq.out)) {
            if (row["path"][0] == rig_.projectId) expected_.emplace(row["path"].dump(), row);
        }
        ASSERT_FALSE(expected_.empty());

        HalvoDeviceTreeWidget::Environment env;
        env.isCloudLogin = [] { return false; };
        env.mayManage = [](const QString&) { return true; };
        env.points = MonitorPointsRef{rig_.points, &rig_.mutex};
        panel_ = std::make_unique<HalvoDeviceTreeWidget>(std::move(env));
        panel_->setTreeMode(util::kModePreview);
        panel_->setWindowFlags(Qt::FramelessWindowHint);
        panel_->setGeometry(kLeft, kTop, 320, 640);
        panel_->show();
        ASSERT_TRUE(gui::waitUntil([&] { return panel_->windowHandle() && panel_->windowHandle()->isExposed(); }));
        ASSERT_TRUE(gui::waitUntil([&] { return gui::windowOrigin(panel_->winId()).x == kLeft; }));

        panel_->loadTree(rig_.loader.get());
        // Connected after the panel, so it runs once the panel has seen the end.
        QObject::connect(rig_.loader.get(), &HalvoDeviceTreeLoader::signalLoadTreeFinish, panel_.get(),
                         [this] { loaded_ = true; });
        rig_.loader->startOnce();
        ASSERT_TRUE(rig_.waitUntil([&] { return loaded_; }));
        ASSERT_EQ(rig_.finishes, std::vector<int>{0});
        ASSERT_EQ(panel_->currentPage(), HalvoDeviceTreeWidget::kPageDevices);
        panel_->treeView()->expandAll();
    }
    void TearDown() override { panel_.reset(); }

    QStandardItem* root() const { return panel_->model()->invisibleRootItem(); }
    bool hidden(const QStandardItem* item) const {
        return panel_->treeView()->isRowHidden(item->row(), item->parent() ? item->parent()->index() : QModelIndex());
    }
    // The row of `item` on the screen.
    QRect onScreen(const QStandardItem* item) const {
        QTreeView* view = panel_->treeView();
        const QRect r = view->visualRect(item->index());
        return QRect(view->viewport()->mapTo(panel_.get(), r.topLeft()) + QPoint(kLeft, kTop), r.size());
    }
    // How well the screen's row of `item` shows `text`: the strip of it is
    // put on the screen, grabbed, and looked for in the row.
    double textMatch(const QStandardItem* item, const QString& name, const QString& count, QImage* screen) {
        const QRect row = onScreen(item);
        QImage shot = toImage(gui::x11()->grab());
        const bool offline = item->data(util::kRoleKind).toInt() == util::kDevice && !item->data(util::kRoleOnline).toBool();
        TextStrip strip(name, count, QColor(offline ? kOfflinePen : kOnlinePen), shot.pixelColor(row.right() - 2, row.top() + 2));
        strip.move(kStripLeft, kStripTop);
        strip.show();
        const QRect at(kStripLeft, kStripTop, strip.width(), strip.height());
        EXPECT_TRUE(gui::waitUntil([&] {
            return strip.windowHandle() && strip.windowHandle()->isExposed() &&
                   gui::windowOrigin(strip.winId()).x == kStripLeft;
        }));
        QImage reference;
        // Until the strip's text is on the screen: ink off its background.
        const int background = qGray(shot.pixel(row.right() - 2, row.top() + 2));
        EXPECT_TRUE(gui::waitUntil([&] {
            shot = toImage(gui::x11()->grab());
            reference = shot.copy(at);
            for (int y = 0; y < reference.height(); ++y) {
                for (int x = 0; x < reference.width(); ++x) {
                    if (std::abs(qGray(reference.pixel(x, y)) - background) > 70) return true;
                }
            }
            return false;
        })) << "the strip shows";
        if (screen) *screen = shot;
        return bestMatch(shot, row, reference);
    }
    // Until the screen's row of `item` shows `text` (within `maxMean`).
    bool rowShows(const QStandardItem* item, const QString& name, const QString& count, const char* file,
                  double maxMean = 1.0) {
        double last = -1;
        QImage shot;
        const bool seen = gui::waitUntil([&] {
            last = textMatch(item, name, count, &shot);
            return last <= maxMean;
        });
        if (!seen) {
            ADD_FAILURE() << gui::keepPicture(shot, file) << ": " << (name + count).toStdString() << ": best mean difference "
                          << last << " in the row at " << onScreen(item).x() << "," << onScreen(item).y();
        }
        return seen;
    }
    std::vector<QStandardItem*> items(int kind) {
        std::vector<QStandardItem*> out;
        forEach(root(), [&](QStandardItem* i) {
            if (i->data(util::kRoleKind).toInt() == kind) out.push_back(i);
        });
        return out;
    }
    static QString nameOf(const json& row) { return QString::fromStdString(row["name"].get<std::string>()); }
    static QString countOf(const json& row) {
        return QStringLiteral("(%1/%2)").arg(row["online"].get<int>()).arg(row["total"].get<int>());
    }

    halvo::test::devicetree::DeviceTreeSimRig rig_{util::kModePreview};
    std::map<std::string, json> expected_;  // the project's rows by path
    std::unique_ptr<HalvoDeviceTreeWidget> panel_;
    bool loaded_ = false;
};

TEST_F(PanelOverSmallX11, RowsCarryAndShowTheScenariosNamesAndCounts) {
    std::vector<QStandardItem*> containers;
    int rows = 0;
    forEach(root(), [&](QStandardItem* item) {
        const int kind = item->data(util::kRoleKind).toInt();
        if (kind != util::kProject && kind != util::kRegion && kind != util::kDevice) return;
        ++rows;
        const json path = pathOf(item);
        const auto it = expected_.find(path.dump());
        if (it == expected_.end()) {
            ADD_FAILURE() << "a row the scenario does not give: " << path.dump();
            return;
        }
        const json& want = it->second;
        EXPECT_EQ(item->data(util::kRoleName).toString().toStdString(), want["name"].get<std::string>())
            << path.dump();
        if (kind == util::kDevice) return;
        EXPECT_EQ(item->data(util::kRoleOnlineCount).toInt(), want["online"].get<int>()) << path.dump();
        EXPECT_EQ(item->data(util::kRoleDeviceCount).toInt(), want["total"].get<int>()) << path.dump();
        containers.push_back(item);
    });
    EXPECT_EQ(rows, static_cast<int>(expected_.size())) << "every row of the scenario's project shows";

    // What a person reads: each project and region row as "name(online/total)".
    ASSERT_FALSE(containers.empty());
    for (QStandardItem* item : containers) {
        if (onScreen(item).bottom() > panel_->treeView()->viewport()->height() + kTop) continue;
        const json& want = expected_.at(pathOf(item).dump());
        EXPECT_TRUE(rowShows(item, nameOf(want), countOf(want), "panel-small-counts")) << pathOf(item).dump();
    }
    // The check tells one count from another.
    json wrong = expected_.at(pathOf(containers.front()).dump());
    wrong["total"] = wrong["total"].get<int>() + 1;
    EXPECT_GT(textMatch(containers.front(), nameOf(wrong), countOf(wrong), nullptr), 1.0);
}

TEST_F(PanelOverSmallX11, TypingADevicesNameLeavesItWithItsAncestorsAndClearingShowsAll) {
    const std::vector<QStandardItem*> devices = items(util::kDevice);
    ASSERT_GT(devices.size(), 2u);
    QStandardItem* target = devices[1];
    const QString name = target->data(util::kRoleName).toString();
    QLineEdit* edit = panel_->findChild<QLineEdit*>("searchLineEdit");
    QPushButton* cancel = panel_->findChild<QPushButton*>("btnCancel");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(cancel, nullptr);

    // Typed in lower case: the search ignores case.
    QTest::keyClicks(edit, name.toLower());
    EXPECT_TRUE(cancel->isVisible());
    for (QStandardItem* d : devices) {
        const bool matches = d->data(util::kRoleName).toString().contains(name, Qt::CaseInsensitive);
        EXPECT_EQ(hidden(d), !matches) << d->data(util::kRoleName).toString().toStdString();
    }
    for (const QStandardItem* up = target; up; up = up->parent()) EXPECT_FALSE(hidden(up)) << idOf(up);
    for (QStandardItem* region : items(util::kRegion)) {
        bool holdsMatch = false;
        forEach(region, [&](QStandardItem* i) {
            holdsMatch |= i->data(util::kRoleKind).toInt() == util::kDevice &&
                          i->data(util::kRoleName).toString().contains(name, Qt::CaseInsensitive);
        });
        if (!region->data(util::kRoleName).toString().contains(name, Qt::CaseInsensitive)) {
            EXPECT_EQ(hidden(region), !holdsMatch) << idOf(region);
        }
    }
    // On the screen the device's row comes right below its region's.
    ASSERT_TRUE(gui::waitUntil([&] { return onScreen(target).top() == onScreen(target->parent()).bottom() + 1; }));

    cancel->click();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(cancel->isVisible());
    forEach(root(), [&](QStandardItem* i) { EXPECT_FALSE(hidden(i)) << idOf(i); });
}

TEST_F(PanelOverSmallX11, OrderButtonGivesNameUpNameDownThenTheLoadedOrderWithinEachRank) {
    // Each parent's children as (rank, name), as they stand.
    using Row = std::pair<int, QString>;
    const auto children = [&] {
        std::map<std::string, std::vector<Row>> out;
        forEach(root(), [&](QStandardItem* parent) {
            if (parent->rowCount() == 0) return;
            std::vector<Row>& rows = out[pathOf(parent).dump()];
            for (int r = 0; r < parent->rowCount(); ++r) {
                rows.emplace_back(parent->child(r)->data(util::kRoleOrder).toInt(),
                                  parent->child(r)->data(util::kRoleName).toString());
            }
        });
        return out;
    };
    const std::map<std::string, std::vector<Row>> loaded = children();
    // Only a region's children go by the key; the others by rank alone.
    std::set<std::string> regions;
    for (QStandardItem* region : items(util::kRegion)) regions.insert(pathOf(region).dump());
    QPushButton* order = panel_->findChild<QPushButton*>("btnOrder");
    ASSERT_NE(order, nullptr);
    QStandardItem* firstRegionWithDevices = nullptr;
    for (QStandardItem* region : items(util::kRegion)) {
        if (region->rowCount() > 1 && region->child(0)->data(util::kRoleKind).toInt() == util::kDevice) {
            firstRegionWithDevices = region;
            break;
        }
    }
    ASSERT_NE(firstRegionWithDevices, nullptr);

    for (int click = 1; click <= 3; ++click) {
        QTest::mouseClick(order, Qt::LeftButton);
        const std::map<std::string, std::vector<Row>> now = children();
        ASSERT_EQ(now.size(), loaded.size());
        for (const auto& [path, before] : loaded) {
            std::vector<Row> want = before;
            // By name, then by rank keeping the names' order within a rank.
            const bool byKey = regions.count(path) != 0;
            if (byKey && click == 1) {
                std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return a.second < b.second; });
            }
            if (byKey && click == 2) {
                std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return b.second < a.second; });
            }
            std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
            std::string got, expected;
            for (const Row& r : now.at(path)) got += " " + std::to_string(r.first) + ":" + r.second.toStdString();
            for (const Row& r : want) expected += " " + std::to_string(r.first) + ":" + r.second.toStdString();
            EXPECT_EQ(got, expected) << "click " << click << " under " << path;
        }
        // The first row below the region reads the first name.
        QStandardItem* first = firstRegionWithDevices->child(0);
        const QString count = first->data(util::kRoleKind).toInt() == util::kDevice
                                  ? QString()
                                  : QStringLiteral("(%1/%2)")
                                        .arg(first->data(util::kRoleOnlineCount).toInt())
                                        .arg(first->data(util::kRoleDeviceCount).toInt());
        EXPECT_TRUE(rowShows(first, first->data(util::kRoleName).toString(), count, "panel-small-order"))
            << "click " << click;
        EXPECT_EQ(first->data(util::kRoleName).toString(), now.at(pathOf(firstRegionWithDevices).dump()).front().second);
    }
}

}  // namespace
