#include "app/video/video_page_widget.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QWindow>

#include <string>

#include "app/video/video_cell_widget.h"
#include "tests/app/video/video_cell_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/temp_dir.h"

// The page on an X server of its own: a drag with the real pointer, the
// cells' native windows where the layout puts them, full screen and the
// focus frame as a person sees them.

namespace {

using halvo::test::TempDir;
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;
using halvo::test::gui::xdotool;

constexpr int kW = 800;
constexpr int kH = 480;

QImage screen(const TempDir& dir) {
    const std::string path = dir.file("screen.png");
    const auto grabbed = halvo::test::runCommand(
        {"import", "-display", halvo::test::gui::x11()->display(), "-window", "root", path});
    if (grabbed.exitCode != 0) return QImage();
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

std::string str(int v) { return std::to_string(v); }

// The X windows below `window`, all generations, as xwininfo lists them.
int windowsBelow(WId window) {
    const auto tree = halvo::test::runCommand({"xwininfo", "-display", halvo::test::gui::x11()->display(), "-tree",
                                               "-id", std::to_string(window)});
    if (tree.exitCode != 0) return -1;
    int count = 0;
    size_t at = 0;
    // Each window below is a line of its own, indented, starting with its id.
    while ((at = tree.out.find("\n ", at)) != std::string::npos) {
        at = tree.out.find_first_not_of(' ', at + 1);
        if (at != std::string::npos && tree.out.compare(at, 2, "0x") == 0) ++count;
    }
    return count;
}

// The page as a frameless window at (0, 0) with native cells.
class PageX11 : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::gui::onX11()) GTEST_SKIP() << "needs the X server of its own";
        halvo::test::video::installVideoCellCatalogue();
        page = std::make_unique<VideoPageWidget>(nullptr, VideoPageWidget::kPreviewKind, 64);
        page->setWindowFlags(Qt::FramelessWindowHint);
        page->setGeometry(0, 0, kW, kH);
        for (int i = 0; i < 64; ++i) page->cellWindowHandle(i);
        page->show();
        ASSERT_TRUE(waitUntil([&] { return page->windowHandle() && page->windowHandle()->isExposed(); }));
    }

    // The X server's position of window i's render area against where the
    // layout puts its cell (plus the render area's place inside the cell).
    ::testing::AssertionResult standsWhereTheLayoutSays(int i) {
        const LayoutPage l = page->layoutList().at(page->layoutIndex());
        const int slot = i - page->currentPage() * l.cellNum;
        const int column = l.cellList.isEmpty() ? slot % l.columnNum : l.cellList.at(slot).beginCell % l.columnNum;
        const int row = l.cellList.isEmpty() ? slot / l.columnNum : l.cellList.at(slot).beginCell / l.columnNum;
        VideoCellWidget* cell = page->cellAt(i);
        auto* view = cell->findChild<QWidget*>(QStringLiteral("videoViewWidget"));
        const QPoint inside = view->mapTo(cell, QPoint(0, 0));
        const QPoint expected =
            page->mapToGlobal(QPoint(column * page->width() / l.columnNum, row * page->height() / l.rowNum)) + inside;
        const auto seen = windowOrigin(page->cellWindowHandle(i));
        if (std::abs(seen.x - expected.x()) <= 1 && std::abs(seen.y - expected.y()) <= 1)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "window " << i << " at " << seen.x << "," << seen.y << ", expected "
                                             << expected.x() << "," << expected.y();
    }

    std::unique_ptr<VideoPageWidget> page;
};

TEST_F(PageX11, APointerDragExchangesTwoWindowsAndTheNativeWindowsFollow) {
    QSignalSpy exchanges(page.get(), &VideoPageWidget::signalWindowExchange);
    VideoCellWidget* one = page->cellAt(1);
    const QPoint from = one->mapToGlobal(one->rect().center());
    const QPoint to = page->cellAt(2)->mapToGlobal(page->cellAt(2)->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", str(from.x()), str(from.y()), "mousedown", "1"}));
    ASSERT_TRUE(waitUntil([&] { return page->focusIndex() == 1; }));
    ASSERT_TRUE(xdotool({"mousemove", str(from.x() + 30), str(from.y() + 40)}));
    ASSERT_TRUE(xdotool({"mousemove", str(to.x()), str(to.y()), "mouseup", "1"}));
    ASSERT_TRUE(waitUntil([&] { return exchanges.size() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return page->cellAt(2) == one; }));
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_EQ(exchanges.at(0).at(0).toUInt(), 2u);
    EXPECT_EQ(exchanges.at(0).at(1).toUInt(), 1u);
    EXPECT_EQ(page->focusIndex(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(waitUntil([&] { return bool(standsWhereTheLayoutSays(i)); })) << standsWhereTheLayoutSays(i);

    // A relayout moves the native windows with their cells.
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(13)), 0);
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(waitUntil([&] { return bool(standsWhereTheLayoutSays(i)); })) << standsWhereTheLayoutSays(i);
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(16)), 0);
    ASSERT_EQ(page->nextPage(), 0);
    for (int i = 16; i < 32; ++i) EXPECT_TRUE(waitUntil([&] { return bool(standsWhereTheLayoutSays(i)); })) << standsWhereTheLayoutSays(i);
}

// Where the pointer goes once a playing window was dragged onto another.
struct AfterDrop {
    const char* name;
    bool ontoAnotherWindow;  // onto window 0's middle, else off the page
};

class PageAfterDropX11 : public PageX11, public testing::WithParamInterface<AfterDrop> {};

// A person drags window 1's picture onto window 2 in steps, as a hand does,
// and moves on; every step reaches the X server before the page takes the
// first, as on a loaded machine. The close button the pointer called up
// goes from the dropped window once the pointer is off it, and comes up on
// the window the pointer is on.
TEST_P(PageAfterDropX11, TheHoverCloseButtonFollowsThePointerAfterADrop) {
    for (int i = 0; i < 4; ++i) page->cellAt(i)->setCellStatus(CellStatePlaying, true, QString());
    VideoCellWidget* one = page->cellAt(1);
    VideoCellWidget* zero = page->cellAt(0);
    QWidget* oneClose = halvo::test::video::part(*one, "btnClose");
    QWidget* zeroClose = halvo::test::video::part(*zero, "btnClose");
    ASSERT_TRUE(oneClose && zeroClose);
    const QPoint from = one->mapToGlobal(one->rect().center());
    const QPoint to = page->cellAt(2)->mapToGlobal(page->cellAt(2)->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", str(from.x()), str(from.y()), "mousedown", "1"}));
    ASSERT_TRUE(waitUntil([&] { return page->focusIndex() == 1 && oneClose->isVisible(); }));
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
        const QPoint step = (to - from) * i / kSteps;
        ASSERT_TRUE(xdotool({"mousemove", str(from.x() + step.x()), str(from.y() + step.y())}));
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    const QPoint next = GetParam().ontoAnotherWindow ? zero->mapToGlobal(zero->rect().center()) : QPoint(kW + 100, kH + 100);
    ASSERT_TRUE(xdotool({"mousemove", str(next.x()), str(next.y())}));
    ASSERT_TRUE(waitUntil([&] { return page->cellAt(2) == one && one->geometry().contains(page->mapFromGlobal(to)); }));
    EXPECT_TRUE(waitUntil([&] { return !oneClose->isVisible(); })) << "the close button stays over the dropped picture";
    if (GetParam().ontoAnotherWindow)
        EXPECT_TRUE(waitUntil([&] { return zeroClose->isVisible(); }));
    else
        EXPECT_FALSE(zeroClose->isVisible());

    // And back: the pointer over the dropped window calls its button up again.
    ASSERT_TRUE(xdotool({"mousemove", str(to.x()), str(to.y())}));
    EXPECT_TRUE(waitUntil([&] { return oneClose->isVisible() && !zeroClose->isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(Pointer, PageAfterDropX11,
                         testing::Values(AfterDrop{"OffThePage", false}, AfterDrop{"OntoAnotherWindow", true}),
                         [](const testing::TestParamInfo<AfterDrop>& info) { return std::string(info.param.name); });

// A layout change moves the windows under a pointer that stays still: the
// close button goes from the window that moved away and comes up on the one
// now under the pointer.
TEST_F(PageX11, ARelayoutUnderAStillPointerMovesTheHoverCloseButton) {
    for (int i = 0; i < 9; ++i) page->cellAt(i)->setCellStatus(CellStatePlaying, true, QString());
    QWidget* oneClose = halvo::test::video::part(*page->cellAt(1), "btnClose");
    QWidget* twoClose = halvo::test::video::part(*page->cellAt(2), "btnClose");
    // The middle of window 1 in the 2x2 grid is window 2's place in the 3x3.
    const QPoint at = page->mapToGlobal(QPoint(kW * 3 / 4, kH / 4));
    ASSERT_TRUE(xdotool({"mousemove", str(at.x()), str(at.y())}));
    ASSERT_TRUE(waitUntil([&] { return oneClose->isVisible(); }));
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(9)), 0);
    ASSERT_TRUE(waitUntil([&] { return page->cellAt(2)->geometry().contains(page->mapFromGlobal(at)); }));
    EXPECT_TRUE(waitUntil([&] { return !oneClose->isVisible() && twoClose->isVisible(); }))
        << "window 1's button shown: " << oneClose->isVisible() << ", window 2's: " << twoClose->isVisible();
}

TEST_F(PageX11, OnlyTheRenderAreasAndTheMarksOverAPictureHaveWindows) {
    // Every further window is one more server round trip at each relayout.
    ASSERT_TRUE(waitUntil([&] { return windowsBelow(page->winId()) == 64; })) << windowsBelow(page->winId());

    // A mark shown over a playing picture is seen: painted with the cell it
    // would lie under the render area's window.
    VideoCellWidget* one = page->cellAt(1);
    one->setCellStatus(CellStatePlaying, true, QString());
    VideoCellStatus status = one->cellStatus();
    status.recordPlan = true;
    one->updateCellStatus(status);
    auto* mark = static_cast<QLabel*>(halvo::test::video::part(*one, "labelRecord"));
    ASSERT_TRUE(mark->isVisible());
    const QImage picture = mark->pixmap()->toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), mark->size());
    EXPECT_TRUE(waitUntil([&] { return windowsBelow(page->winId()) == 65; })) << windowsBelow(page->winId());
    const QPoint at = mark->mapToGlobal(QPoint(0, 0));
    TempDir dir;
    QImage shot;
    int wrong = -1;
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        shot = screen(dir);
        if (shot.isNull()) return false;
        wrong = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) == 255 &&
                    !halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, at.x() + x, at.y() + y),
                                                  QColor(picture.pixel(x, y)), 24))
                    ++wrong;
        return wrong == 0;
    })) << wrong << " pixels of the record mark not on screen: " << halvo::test::gui::keepPicture(shot, "video-page-mark");
}

TEST_F(PageX11, AClickMovesTheBlueFocusFrame) {
    TempDir dir;
    VideoCellWidget* three = page->cellAt(3);
    const QPoint at = three->mapToGlobal(three->rect().center());
    ASSERT_TRUE(xdotool({"mousemove", str(at.x()), str(at.y()), "click", "1"}));
    ASSERT_TRUE(waitUntil([&] { return page->focusIndex() == 3; }));
    const QPoint edge3 = three->mapToGlobal(QPoint(0, three->height() / 2));
    const QPoint edge0 = page->cellAt(0)->mapToGlobal(QPoint(0, page->cellAt(0)->height() / 2));
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = screen(dir);
        return !shot.isNull() &&
               bool(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, edge3.x(), edge3.y()), QColor("#006AFF"), 8)) &&
               bool(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, edge0.x(), edge0.y()), QColor("#C7C7C7"), 8));
    })) << "the frame of window 3 is blue, window 0's grey: " << halvo::test::gui::keepPicture(shot, "video-page-focus");
}

TEST(VideoPageWidgetX11, FullScreenCoversTheScreenAndLeavingRestoresThePage) {
    HALVO_REQUIRE_X11();
    halvo::test::video::installVideoCellCatalogue();
    QWidget parent;
    parent.setWindowFlags(Qt::FramelessWindowHint);
    parent.setGeometry(100, 80, 600, 400);
    auto* column = new QHBoxLayout(&parent);
    column->setContentsMargins(10, 10, 10, 10);
    auto* page = new VideoPageWidget(&parent, VideoPageWidget::kPlaybackKind, 16);
    column->addWidget(page);
    parent.show();
    ASSERT_TRUE(waitUntil([&] { return parent.windowHandle() && parent.windowHandle()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] { return page->geometry() == QRect(10, 10, 580, 380); }));

    page->enterFullScreen();
    EXPECT_TRUE(page->isFullScreen());
    const QRect screenRect(0, 0, halvo::test::gui::kX11Width, halvo::test::gui::kX11Height);
    ASSERT_TRUE(waitUntil([&] { return page->isWindow() && page->windowHandle() && page->windowHandle()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto origin = windowOrigin(page->winId());
        return origin.x == 0 && origin.y == 0 && page->width() == screenRect.width() &&
               page->height() >= screenRect.height();
    })) << page->geometry().x() << "," << page->geometry().y() << " " << page->width() << "x" << page->height();
    // A person sees the cells' frames at the screen's left edge, far outside
    // where the page was: window 0 focused (blue), window 2 below it in the plain grey frame.
    TempDir dir;
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = screen(dir);
        return !shot.isNull() &&
               bool(halvo::test::gui::colourNear(halvo::test::gui::colourAt(shot, 0, screenRect.height() / 4),
                                                 QColor("#006AFF"), 8)) &&
               halvo::test::gui::colourAt(shot, 0, screenRect.height() * 3 / 4).blue() ==
                   halvo::test::gui::colourAt(shot, 0, screenRect.height() * 3 / 4).red();
    })) << halvo::test::gui::keepPicture(shot, "video-page-full-screen");

    page->leaveFullScreen();
    EXPECT_FALSE(page->isFullScreen());
    EXPECT_FALSE(page->isWindow());
    ASSERT_TRUE(waitUntil([&] { return page->isVisible() && page->geometry() == QRect(10, 10, 580, 380); }))
        << page->geometry().x() << "," << page->geometry().y() << " " << page->width() << "x" << page->height();
}

}  // namespace
