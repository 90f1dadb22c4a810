// The device rows as a person sees them on an X server: six rows of a
// tree drawn by the delegate, grabbed from the screen; real pointer
// releases on their parts; the storage tool tip; radio buttons, the
// single-choice check box with their hovered and disabled pictures; the
// right click that asks for the storage choice; search matches.

#include "app/devicetree/halvo_device_item_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolTip>
#include <QTreeView>
#include <QWindow>

#include <array>
#include <functional>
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
    bool pointAt(const QPoint& p) {
        return halvo::test::gui::xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
    }
    // Until a grab of the screen satisfies `check`; the last grab is kept
    // for a failure.
    bool screenShows(const std::function<bool(const halvo::test::Xvfb::Image&)>& check, const char* file) {
        auto* server = halvo::test::gui::x11();
        if (!server) return false;
        const bool seen = waitUntil([&] {
            const auto shot = server->grab();
            return shot.width > 0 && check(shot);
        });
        if (!seen) server->grab().savePpm(halvo::test::gui::failureFolder() + "/" + file);
        return seen;
    }
    // The pointer on the device row, right of its text, or on the project's
    // row: it stays inside the view, where every move is a hover change.
    bool hover(QStandardItem* item, bool on) {
        const QRect r = onScreen(on ? item : model_.item(0));
        return pointAt(QPoint(r.right() - 60, r.center().y()));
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

// A delegate made with only its view belongs to the view and starts in the
// tree mode of a default one.
TEST_F(DeviceRowsX11, ADelegateMadeWithItsViewBelongsToItInTheDefaultMode) {
    const HalvoDeviceItemDelegate plain;
    auto* byView = new HalvoDeviceItemDelegate(&view_);
    EXPECT_EQ(byView->parent(), &view_);
    EXPECT_EQ(byView->treeMode(), plain.treeMode());
    EXPECT_EQ(byView->treeMode(), 1);
    HalvoDeviceItemDelegate withoutParent(nullptr);
    EXPECT_EQ(withoutParent.parent(), nullptr);
    EXPECT_EQ(withoutParent.treeMode(), 1);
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

// A load-more row that was clicked is drawn as a loading row, its spinner
// where the refresh picture was: a release there is a click on the row, no
// second request for the page. Drawn as a load-more row again, it asks.
TEST_F(DeviceRowsX11, AReleaseWhereALoadMoreIconWasAsksOnlyWhileTheRowIsStillLoadMore) {
    QSignalSpy loadMore(&delegate_, &HalvoDeviceItemDelegate::signalGroupItemLoadMore);
    QSignalSpy item(&delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem);
    const QRect more = onScreen(more_);
    // The load-more row sits at its region's depth: its icon at 44.
    const QPoint icon(more.left() + 12 + 44 + 8, more.top() + 14);
    struct Row {
        const char* name;
        int repaintedAs;
        int loadMores, items;
    };
    const std::vector<Row> rows = {
        {"repainted as a loading row", util::kLoading, 0, 1},
        {"repainted as a load-more row again", util::kLoadMore, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        more_->setData(util::kLoadMore, util::kRoleKind);
        view_.viewport()->repaint();
        more_->setData(row.repaintedAs, util::kRoleKind);
        view_.viewport()->repaint();
        ASSERT_TRUE(click(icon));
        EXPECT_TRUE(waitUntil([&] { return loadMore.count() + item.count() == row.loadMores + row.items; }));
        EXPECT_EQ(loadMore.count(), row.loadMores);
        EXPECT_EQ(item.count(), row.items);
    }
}

// Where a row's parts were painted follows the row when rows move or go:
// after a page's paging rows leave and sorts by name turn a few hundred
// devices round, a press and release on each device's check box is still
// that device's check, not a click that would play it.
TEST_F(DeviceRowsX11, CheckBoxesStayTheirRowsWhenRowsGoAndSortsMoveThem) {
    region_->removeRows(2, 2);
    constexpr int kDevices = 300;
    for (int i = 0; i < kDevices; ++i) {
        region_->appendRow(row(util::kDevice, QStringLiteral("Camera %1").arg(i * 7919 % kDevices, 3, 10, QChar('0'))));
    }
    view_.setUniformRowHeights(true);
    view_.resize(400, 28 * (kDevices + 8));
    QSignalSpy check(&delegate_, &HalvoDeviceItemDelegate::signalClickCheck);
    QSignalSpy item(&delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem);
    auto press = [&](QEvent::Type type, const QPoint& at) {
        QMouseEvent event(type, at, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view_.viewport(), &event);
    };
    struct Step {
        const char* name;
        bool sort;
        Qt::SortOrder order;
    };
    for (const Step& step : {Step{"as listed", false, Qt::AscendingOrder},
                             Step{"sorted descending", true, Qt::DescendingOrder},
                             Step{"sorted ascending", true, Qt::AscendingOrder}}) {
        SCOPED_TRACE(step.name);
        if (step.sort) {
            model_.setSortRole(util::kRoleName);
            region_->sortChildren(0, step.order);
        }
        // Every row painted, the ones past the screen's edge included.
        (void)view_.grab();
        int missed = 0;
        for (int r = 0; r < region_->rowCount(); ++r) {
            const QModelIndex device = region_->child(r)->index();
            const QRect rect = view_.visualRect(device);
            // A device below a region of depth 2 starts at 24; its check box 24 further.
            const QPoint box(rect.left() + 24 + 24 + 8, rect.center().y());
            const int checks = check.count();
            press(QEvent::MouseButtonPress, box);
            press(QEvent::MouseButtonRelease, box);
            if (check.count() != checks + 1 || check.last().at(0).value<QModelIndex>() != device) ++missed;
        }
        EXPECT_EQ(missed, 0) << "of " << region_->rowCount() << " check boxes";
    }
    EXPECT_EQ(item.count(), 0);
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

// The picture states of a 16-pixel control: a ring or box outline (its top
// edge at y 1, white inside), a filled one (its inside in the colour), or
// nothing over the row's background.
enum class Drawn { Outline, Filled, Nothing };

struct ControlRow {
    const char* name;
    int state;
    bool operable;
    bool hovered;
    Drawn drawn;
    const char* colour;
};

bool controlLooks(const halvo::test::Xvfb::Image& shot, const QPoint& topLeft, Drawn drawn, const char* colour,
                  const QPoint& inside) {
    const Rgb top = shot.at(topLeft.x() + 8, topLeft.y() + 1);
    const Rgb in = shot.at(topLeft.x() + inside.x(), topLeft.y() + inside.y());
    switch (drawn) {
        case Drawn::Outline:
            return near(top, colour, 12) && near(in, "#FFFFFF", 6);
        case Drawn::Filled:
            return near(in, colour, 12);
        case Drawn::Nothing:
            return near(top, colour, 6) && near(in, colour, 6);
    }
    return false;
}

const std::vector<ControlRow> kControlRows = {
    {"unchecked", util::kUnchecked, true, false, Drawn::Outline, "#999999"},
    {"unchecked hovered", util::kUnchecked, true, true, Drawn::Outline, "#1785E6"},
    {"unchecked disabled", util::kUnchecked, false, false, Drawn::Outline, "#DDDDDD"},
    {"checked", util::kChecked, true, false, Drawn::Filled, "#999999"},
    {"checked hovered", util::kChecked, true, true, Drawn::Filled, "#1785E6"},
    {"checked disabled", util::kChecked, false, false, Drawn::Filled, "#DDDDDD"},
};

TEST_F(DeviceRowsX11, RadioButtonsOfDevicesShowTheirStateHoverAndDisabledPictures) {
    delegate_.setCheckStyle(2);
    QSignalSpy check(&delegate_, &HalvoDeviceItemDelegate::signalClickCheck);
    // A device below a region of depth 2 starts at 24; its radio 24 further.
    const QPoint radio = onScreen(online_).topLeft() + QPoint(24 + 24, 6);
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.name);
        online_->setData(row.state, util::kRoleCheckState);
        delegate_.setOperable(row.operable);
        ASSERT_TRUE(hover(online_, row.hovered));
        view_.viewport()->update();
        EXPECT_TRUE(screenShows([&](const auto& shot) { return controlLooks(shot, radio, row.drawn, row.colour, {8, 8}); },
                                "device_radio.ppm"));
    }
    // Only a device has one: a release on the radio is a check.
    delegate_.setOperable(true);
    ASSERT_TRUE(click(radio + QPoint(8, 8)));
    EXPECT_TRUE(waitUntil([&] { return check.count() == 1; }));
    EXPECT_EQ(check.takeFirst().at(0).value<QModelIndex>(), online_->index());
}

TEST_F(DeviceRowsX11, SingleChoiceRowsCarryTheirCheckBoxAtTheRightEdge) {
    delegate_.setCheckStyle(0);
    delegate_.setTreeMode(util::kModeSingleChoice);
    QSignalSpy check(&delegate_, &HalvoDeviceItemDelegate::signalClickCheck);
    const QRect r = onScreen(online_);
    const QPoint box(r.right() - 30, r.top() + 8);
    std::vector<ControlRow> rows = kControlRows;
    // An unchecked box shows only under the pointer (or disabled).
    rows[0] = {"unchecked, not hovered", util::kUnchecked, true, false, Drawn::Nothing, "#FFFFFF"};
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        online_->setData(row.state, util::kRoleCheckState);
        delegate_.setOperable(row.operable);
        ASSERT_TRUE(hover(online_, row.hovered));
        view_.viewport()->update();
        EXPECT_TRUE(screenShows([&](const auto& shot) { return controlLooks(shot, box, row.drawn, row.colour, {3, 3}); },
                                "single_choice_box.ppm"));
    }
    delegate_.setOperable(true);
    ASSERT_TRUE(click(box + QPoint(8, 8)));
    EXPECT_TRUE(waitUntil([&] { return check.count() == 1; }));
    EXPECT_EQ(check.takeFirst().at(0).value<QModelIndex>(), online_->index());
}

TEST_F(DeviceRowsX11, ARightClickOnTheNameOfADeviceWithSeveralStoragesAsksForTheChoice) {
    delegate_.setShowStorage(true);
    QSignalSpy storage(&delegate_, &HalvoDeviceItemDelegate::signalClickStorage);
    QSignalSpy item(&delegate_, &HalvoDeviceItemDelegate::signalClickDeviceItem);
    struct Row {
        const char* name;
        QStandardItem* device;
        int mode;
        bool operable;
        int storageClicks;
    };
    const std::vector<Row> rows = {
        {"two storages in device playback", online_, util::kModeDevicePlayback, true, 1},
        {"no storages", offline_, util::kModeDevicePlayback, true, 1},
        {"not operable", online_, util::kModeDevicePlayback, false, 1},
        {"in the preview tree", online_, util::kModePreview, true, 1},
        {"operable again", online_, util::kModeDevicePlayback, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        delegate_.setTreeMode(row.mode);
        delegate_.setOperable(row.operable);
        // Where the parts are is learnt while painting.
        view_.viewport()->repaint();
        const QRect r = onScreen(row.device);
        ASSERT_TRUE(click(QPoint(r.left() + 24 + 64 + 10, r.center().y()), 3));
        // A left release after it: once that arrives the right one was handled.
        const int items = item.count();
        ASSERT_TRUE(click(QPoint(r.right() - 60, r.center().y())));
        ASSERT_TRUE(waitUntil([&] { return item.count() > items; }));
        EXPECT_EQ(storage.count(), row.storageClicks);
    }
    EXPECT_EQ(storage.first().at(0).value<QModelIndex>(), online_->index());
}

TEST_F(DeviceRowsX11, SearchMatchesInANameAreDrawnInTheHighlightColour) {
    ASSERT_TRUE(hover(online_, false));
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QRect r = onScreen(online_);
    // The name "IIII online" starts at 88 in a device row with check boxes.
    const int left = r.left() + 24 + 64;
    const int matchLeft = left + metrics.horizontalAdvance("IIII on");
    const QRect before(left + 1, r.top() + 6, metrics.horizontalAdvance("IIII") - 2, 16);
    const QRect match(matchLeft + 1, r.top() + 6, metrics.horizontalAdvance("line") - 2, 16);
    struct Row {
        const char* search;
        const char* matchColour;
    };
    for (const Row& row : {Row{"line", "#1785E6"}, Row{"LINE", "#1785E6"}, Row{"", "#333333"}, Row{"xyz", "#333333"}}) {
        SCOPED_TRACE(row.search);
        delegate_.setSearchText(QString::fromUtf8(row.search));
        view_.viewport()->update();
        EXPECT_TRUE(screenShows(
            [&](const auto& shot) {
                return near(darkest(shot, match), row.matchColour, 40) && near(darkest(shot, before), "#333333", 24);
            },
            "search_match.ppm"));
    }
}

}  // namespace
