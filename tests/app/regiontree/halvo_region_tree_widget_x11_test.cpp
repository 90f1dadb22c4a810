// The region tree as a person sees it on an X server: the search box's
// border turning blue under the real pointer, the clear button's picture
// while text is typed, and the rows left on the screen by a search and
// after clearing it.

#include "tests/app/regiontree/recorded_regions.h"
// clang-format off
#include "app/regiontree/halvo_region_tree_widget.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
// clang-format on

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <shared_mutex>

#include "tests/app/regiontree/screen_rig.h"

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;
using halvo::test::regiontree::ScreenRig;
using halvo::test::regiontree::Shot;

class RegionTreeX11 : public testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        HalvoDeviceTreeLoader::Environment env;
        env.isCloudLogin = [] { return false; };
        env.currentUserFolder = [] { return std::string("/data/user"); };
        env.monitorPoints = points_;
        env.monitorPointsMutex = &mutex_;
        loader_ = HalvoDeviceTreeLoader::create(env);
        tree_ = std::make_unique<HalvoRegionTreeWidget>(nullptr, MonitorPointsRef{points_, &mutex_});
        tree_->loadTree(loader_.get());
        halvo::test::regiontree::play(*loader_, halvo::test::regiontree::twoProjects());
        tree_->treeView()->expandAll();
        ASSERT_NO_FATAL_FAILURE(ScreenRig::place(tree_.get(), 176, 480));
        // The server draws the pointer into the framebuffer: left over the
        // rows by an earlier test, it would count as a drawn row.
        ASSERT_TRUE(ScreenRig::pointAt(QPoint(0, 0)));
    }
    void TearDown() override {
        tree_.reset();
        loader_.reset();
    }

    // The 32-pixel bands of the view's viewport, from its top, that show
    // something drawn (text or a picture) on the screen.
    static int drawnRows(const Shot& shot, const QRect& viewport) {
        int rows = 0;
        for (int top = viewport.top(); top + 32 <= viewport.bottom() + 1; top += 32) {
            int dark = 0;
            for (int y = top; y < top + 32; ++y) {
                for (int x = viewport.left(); x <= viewport.right(); ++x) {
                    const auto c = shot.at(x, y);
                    if (c[0] + c[1] + c[2] < 500) ++dark;
                }
            }
            rows += dark > 8 ? 1 : 0;
        }
        return rows;
    }
    QRect viewport() const { return ScreenRig::onScreen(tree_->treeView()->viewport()); }

    std::shared_ptr<dl::MonitorPoints> points_ = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex_;  // guards *points_
    std::shared_ptr<HalvoDeviceTreeLoader> loader_;
    std::unique_ptr<HalvoRegionTreeWidget> tree_;
};

TEST_F(RegionTreeX11, TheSearchBoxBorderTurnsBlueUnderThePointer) {
    const QRect box = ScreenRig::onScreen(tree_->findChild<QWidget*>("widget_3"));
    // The top edge, between the rounded corners.
    const QRect edge(box.left() + 20, box.top(), box.width() - 40, 1);
    ASSERT_TRUE(ScreenRig::pointAt(viewport().center()));
    EXPECT_TRUE(ScreenRig::screenShows(
        [&](const Shot& s) { return ScreenRig::count(s, edge, "#CCCCCC") == edge.width(); }, "region_box_grey.ppm"));
    ASSERT_TRUE(ScreenRig::pointAt(box.center()));
    EXPECT_TRUE(ScreenRig::screenShows(
        [&](const Shot& s) { return ScreenRig::count(s, edge, "#1785E6") == edge.width(); }, "region_box_blue.ppm"));
    ASSERT_TRUE(ScreenRig::pointAt(viewport().center()));
    EXPECT_TRUE(ScreenRig::screenShows(
        [&](const Shot& s) { return ScreenRig::count(s, edge, "#CCCCCC") == edge.width(); }, "region_box_back.ppm"));
}

TEST_F(RegionTreeX11, ASearchLeavesTheMatchWithItsParentsAndClearingBringsEveryRowBack) {
    // Alpha, Lobby, North, South, Gate, Roof, Beta, Yard.
    EXPECT_TRUE(ScreenRig::screenShows([&](const Shot& s) { return drawnRows(s, viewport()) == 8; },
                                       "region_rows_all.ppm"));
    auto* clear = tree_->findChild<QPushButton*>("btnCancelRegion");
    ASSERT_FALSE(clear->isVisible());
    QTest::keyClicks(tree_->findChild<QLineEdit*>("searchRegionLineEdit"), "nor");
    ASSERT_TRUE(clear->isVisible());
    // The clear button's grey disc, and Alpha > Lobby > North alone.
    const QRect disc = ScreenRig::onScreen(clear);
    EXPECT_TRUE(ScreenRig::screenShows(
        [&](const Shot& s) { return ScreenRig::count(s, disc, "#BBBBBB", 10) > disc.width() * disc.height() / 3; },
        "region_clear_button.ppm"));
    EXPECT_TRUE(ScreenRig::screenShows([&](const Shot& s) { return drawnRows(s, viewport()) == 3; },
                                       "region_rows_found.ppm"));

    ASSERT_TRUE(ScreenRig::click(disc.center()));
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return !clear->isVisible(); }));
    EXPECT_TRUE(tree_->findChild<QLineEdit*>("searchRegionLineEdit")->text().isEmpty());
    EXPECT_TRUE(ScreenRig::screenShows([&](const Shot& s) { return drawnRows(s, viewport()) == 8; },
                                       "region_rows_back.ppm"));
}

}  // namespace
