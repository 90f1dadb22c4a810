// The device rows as a person sees them on an X server: six rows of a
// tree drawn by the delegate, grabbed from the screen; real pointer
// releases on their parts; the storage tool tip.

#include "app/devicetree/halvo_device_item_delegate.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolTip>
#include <QTreeView>
#include <QWindow>

#include <array>
#include <string>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "tests/support/gui/gui_session.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;
using halvo::test::gui::waitUntil;
using Rgb = std::array<uint8_t, 3>;

constexpr int kLeft = 50;
constexpr int kTop = 40;

QStandardItem* row(int kind, const QString& name, int depth = 0) {
    auto* item = new util::HalvoDeviceTreeItem;
    item->setData(kind, util::kRoleKind);
    item->setData(name, util::kRoleName);
    item->setData(depth, util::kRoleDepth);
    item->setData(util::kUnchecked, util::kRoleCheckState);
    return item;
}

bool near(const Rgb& c, const char* hex, int tolerance = 6) {
    const QColor want(hex);
    return std::abs(c[0] - want.red()) <= tolerance && std::abs(c[1] - want.green()) <= tolerance &&
           std::abs(c[2] - want.blue()) <= tolerance;
}

// The darkest pixel of a rectangle of the screen: the pen of the text in it.
Rgb darkest(const halvo::test::Xvfb::Image& shot, const QRect& r) {
    Rgb best{255, 255, 255};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const Rgb c = shot.at(x, y);
            if (c[0] + c[1] + c[2] < best[0] + best[1] + best[2]) best = c;
        }
    }
    return best;
}

class DeviceRowsX11 : public testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        QStandardItem* project = row(util::kProject, "Project", 1);
        region_ = row(util::kRegion, "Region", 2);
        region_->setData(true, util::kRoleHasChildren);
        region_->setData(3, util::kRoleOnlineCount);
        region_->setData(5, util::kRoleDeviceCount);
        online_ = row(util::kDevice, "IIII online");
        online_->setData(true, util::kRoleOnline);
        online_->setData(QStringList{"S1", "S2"}, util::kRoleStorageIds);
        online_->setData(QStringList{"recorder A", "recorder B"}, util::kRoleStorageNames);
        online_->setData("S2", util::kRoleCurrentStorageId);
        online_->setData(true, util::kRolePlayingBack);
        offline_ = row(util::kDevice, "IIII offline");
        offline_->setData(false, util::kRoleOnline);
        more_ = new QStandardItem;
        more_->setData(util::kLoadMore, util::kRoleKind);
        auto* loading = new QStandardItem;
        loading->setData(util::kLoading, util::kRoleKind);
        project->setData(true, util::kRoleHasChildren);
        model_.appendRow(project);
        project->appendRow(region_);
        region_->appendRow({online_});
        region_->appendRow({offline_});
        region_->appendRow({more_});
        region_->appendRow({loading});

        delegate_.setCheckStyle(1);
        view_.setWindowFlags(Qt::FramelessWindowHint);
        view_.setHeaderHidden(true);
        view_.setIndentation(0);
        view_.setRootIsDecorated(false);
        view_.setMouseTracking(true);
        view_.setStyleSheet("QTreeView { background: #FFFFFF; border: none; } QTreeView::item { height: 28px; }");
        view_.setModel(&model_);
        view_.setItemDelegate(&delegate_);
        view_.expandAll();
        view_.setGeometry(kLeft, kTop, 400, 260);
        view_.show();
        ASSERT_TRUE(waitUntil([&] { return view_.windowHandle() && view_.windowHandle()->isExposed(); }));
        ASSERT_TRUE(waitUntil([&] { return halvo::test::gui::windowOrigin(view_.winId()).x == kLeft; }));
    }
    // The row's rectangle on the screen.
    QRect onScreen(QStandardItem* item) {
        return view_.visualRect(item->index()).translated(view_.viewport()->mapTo(&view_, QPoint(0, 0)) +
                                                           QPoint(kLeft, kTop));
    }
    bool click(const QPoint& p, int button = 1) {
        return halvo::test::gui::xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click",
                                          std::to_string(button)});
    }

    QStandardItemModel model_;
    HalvoDeviceItemDelegate delegate_{0};
    QTreeView view_;
    QStandardItem* region_ = nullptr;
    QStandardItem* online_ = nullptr;
    QStandardItem* offline_ = nullptr;
    QStandardItem* more_ = nullptr;
};

TEST_F(DeviceRowsX11, SelectedHoveredOnlineAndOfflineRowsLookAsTheyShould) {
    auto* server = halvo::test::gui::x11();
    ASSERT_TRUE(server);
    view_.selectionModel()->select(online_->index(), QItemSelectionModel::ClearAndSelect);
    const QRect selected = onScreen(online_);
    const QRect hovered = onScreen(offline_);
    // The pointer rests on the offline row, far right of its text.
    ASSERT_TRUE(halvo::test::gui::xdotool({"mousemove", std::to_string(hovered.right() - 10),
                                           std::to_string(hovered.center().y())}));
    const QRect textOnline(selected.left() + 72, selected.top() + 6, 60, 16);
    const QRect textOffline(hovered.left() + 72, hovered.top() + 6, 60, 16);
    bool seen = waitUntil([&] {
        const auto shot = server->grab();
        if (shot.width == 0) return false;
        return near(shot.at(selected.left(), selected.center().y()), "#1785E6") &&
               near(shot.at(selected.left() + 1, selected.center().y()), "#1785E6") &&
               near(shot.at(selected.left() + 2, selected.center().y()), "#D1E7FA") &&
               near(shot.at(selected.right() - 20, selected.center().y()), "#D1E7FA") &&
               near(shot.at(hovered.right() - 20, hovered.center().y()), "#E6E6E6") &&
               near(darkest(shot, textOnline), "#333333", 24) && near(darkest(shot, textOffline), "#999999", 24);
    });
    if (!seen || getenv("HALVO_SCREENSHOT_DIR")) server->grab().savePpm(halvo::test::gui::failureFolder() + "/device_rows.ppm");
    EXPECT_TRUE(seen);
}

TEST_F(DeviceRowsX11, CountsShowAfterARegionOnlyOnceLoaded) {
    auto* server = halvo::test::gui::x11();
    ASSERT_TRUE(server);
    const QRect r = onScreen(region_);
    // Right of the name "Region": where "(3/5)" goes.
    const QRect countArea(r.left() + 12 + 44 + 16 + 4 + 38, r.top() + 6, 40, 18);
    auto inkIn = [&](const QRect& area) {
        const auto shot = server->grab();
        return shot.width > 0 && !near(darkest(shot, area), "#FFFFFF", 10);
    };
    delegate_.setLoaded(false);
    view_.viewport()->update();
    EXPECT_TRUE(waitUntil([&] { return !inkIn(countArea); })) << "no count while loading";
    delegate_.setLoaded(true);
    view_.viewport()->update();
    EXPECT_TRUE(waitUntil([&] { return inkIn(countArea); })) << "the count after the region's name";
}

TEST_F(DeviceRowsX11, ReleasesOnARowsPartsGiveTheirSignals) {
    QSignalSpy loadMore(&delegate_, &HalvoDeviceItemDelegate::signalGroupItemLoadMore);
    QSignalSpy item(&delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem);
    QSignalSpy check(&delegate_, &HalvoDeviceItemDelegate::signalClickCheck);
    const QRect more = onScreen(more_);
    const QRect device = onScreen(offline_);
    // The load-more row sits at its region's depth: icon at 44, text from 64.
    const int moreLeft = more.left() + 12;
    struct Row {
        const char* name;
        QPoint where;
        bool operable;
        int loadMores, items, checks;
    };
    const std::vector<Row> rows = {
        {"the load-more icon", {moreLeft + 44 + 8, more.top() + 14}, true, 1, 0, 0},
        {"the load-more text", {moreLeft + 64 + 20, more.top() + 14}, true, 1, 1, 0},
        {"a device's check box", {device.left() + 24 + 24 + 8, device.top() + 14}, true, 1, 1, 1},
        {"the check box while not operable", {device.left() + 24 + 24 + 8, device.top() + 14}, false, 1, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        delegate_.setOperable(row.operable);
        ASSERT_TRUE(click(row.where));
        EXPECT_TRUE(waitUntil([&] {
            return loadMore.count() == row.loadMores && item.count() == row.items && check.count() == row.checks;
        })) << loadMore.count() << "/" << item.count() << "/" << check.count();
    }
}

TEST_F(DeviceRowsX11, TheToolTipMarksTheCurrentStorage) {
    delegate_.setShowStorage(true);
    const QRect local = view_.visualRect(online_->index());
    // A device below a region of depth 2 starts at 24; its name at 24 + 64.
    const QPoint inName(local.left() + 24 + 64 + 10, local.top() + 14);
    QHelpEvent help(QEvent::ToolTip, inName, view_.viewport()->mapToGlobal(inName));
    QStyleOptionViewItem option;
    option.rect = local;
    EXPECT_TRUE(delegate_.helpEvent(&help, &view_, option, online_->index()));
    ASSERT_TRUE(waitUntil([&] { return QToolTip::isVisible(); }));
    const QString tip = QToolTip::text();
    EXPECT_TRUE(tip.contains("IIII online")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8("(当前) 存储位置2 : recorder B"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8("存储位置1 : recorder A"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QString::fromUtf8("(当前) 存储位置1"))) << tip.toStdString();
}

}  // namespace
