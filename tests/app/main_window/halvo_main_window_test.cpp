/*
 * Checks the main window's geometry rules, its form and its page switching. The hit test and the
 * screen fitting are static functions on plain rectangles, so their tables need no window; the
 * other tests build a window without showing it and inspect it. Two widgets have to agree: the tab
 * bar, which works in page ids, and the stacked widget, which works in indexes. The later tests
 * drive them through clicks, slots or direct calls and check that both end on the same page. Each
 * window is declared after its AppConfigFolder, so the folder is ready at construction and
 * outlives the window.
 */
#include "app/main_window/halvo_main_window.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>

#include <string>

#include "app/main_window/main_window_resources.h"
#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/startup/application_startup.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/gui/image_check.h"

namespace {

using Hit = HalvoMainWindow::FrameHit;

// The window is frameless, so it has to find its own edges from a point. Each band is 8 pixels
// deep, counted from the edge pixel: offsets 0 to 7 hit, offset 8 is inside. A corner wins where
// two bands meet, so (107, 57) is kTopLeft while (500, 57) is kTop. A point outside the rectangle
// counts as kInside, not as the nearest edge.
TEST(HalvoMainWindow, HitTestFindsTheFrameBands) {
    // Left 100, top 50, right 1099, bottom 817 (edges inclusive).
    const QRect window(100, 50, 1000, 768);
    // QRect puts its right edge at left + width - 1 and its bottom at top + height - 1: 100 + 1000
    // - 1 = 1099 and 50 + 768 - 1 = 817.
    const int l = 100, t = 50, r = 1099, b = 817;
    struct Case {
        int x;
        int y;
        int hit;
    };
    const Case cases[] = {
        {l, t, Hit::kTopLeft},           {l + 7, t + 7, Hit::kTopLeft},       {l + 8, t + 8, Hit::kInside},
        {r, b, Hit::kBottomRight},       {r - 7, b - 7, Hit::kBottomRight},   {r - 8, b - 8, Hit::kInside},
        {l, b, Hit::kBottomLeft},        {r, t, Hit::kTopRight},              {r, 400, Hit::kRight},
        {r - 7, 400, Hit::kRight},       {r - 8, 400, Hit::kInside},          {500, b, Hit::kBottom},
        {500, t, Hit::kTop},             {500, t + 7, Hit::kTop},             {l, 400, Hit::kLeft},
        {l + 7, 400, Hit::kLeft},        {500, 400, Hit::kInside},            {l - 1, 400, Hit::kInside},
        {r + 1, b + 1, Hit::kInside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HalvoMainWindow::hitTestFrame(window, QPoint(c.x, c.y)), c.hit) << c.x << "," << c.y;
}

// Width and height are fitted separately. Where the area is shorter than the minimum, nine tenths
// of the area, rounded down, becomes the size and caps the minimum. Otherwise the size is the
// smaller of the preferred length and the area. So a width of 1023 gives 1023 * 9 / 10 = 920, yet
// 1024 gives the full 1024.
TEST(HalvoMainWindow, TheWindowShrinksOnlyOnScreensTooSmallForIt) {
    struct Case {
        QRect available;
        // Comes off the minimum height alone: with 31, a minimum of 630 becomes 599 and 768
        // becomes 737, while size and geometry stay as they are with 0.
        int frameExtra;
        QSize size;
        QSize minimum;
        // Centred in the area, with halves rounded down, and shifted by the area's origin. For the
        // area {0, 28, 1024, 740} the height is 666, so y = 28 + (740 - 666) / 2 = 65.
        QRect geometry;
    };
    const Case cases[] = {
        {{0, 0, 1000, 700}, 0, {900, 630}, {900, 630}, {50, 35, 900, 630}},
        {{0, 0, 1000, 700}, 31, {900, 630}, {900, 599}, {50, 35, 900, 630}},
        {{0, 0, 1920, 1040}, 31, {1280, 768}, {1024, 737}, {320, 136, 1280, 768}},
        {{0, 0, 1920, 1080}, 0, {1280, 768}, {1024, 768}, {320, 156, 1280, 768}},
        {{0, 0, 1920, 700}, 0, {1280, 630}, {1024, 630}, {320, 35, 1280, 630}},
        {{0, 0, 1023, 900}, 0, {920, 768}, {920, 768}, {51, 66, 920, 768}},
        // Room for the minimum but not for the whole window: the window
        // takes the area's width instead of hanging over both edges.
        {{0, 28, 1024, 740}, 0, {1024, 666}, {1024, 666}, {0, 65, 1024, 666}},
        {{0, 0, 1024, 768}, 0, {1024, 768}, {1024, 768}, {0, 0, 1024, 768}},
        {{0, 0, 1200, 900}, 0, {1200, 768}, {1024, 768}, {0, 66, 1200, 768}},
        {{1920, 0, 1279, 1024}, 0, {1279, 768}, {1024, 768}, {1920, 128, 1279, 768}},
    };
    for (const Case& c : cases) {
        // Preferred and minimum height are both 768, so the height is either 768 or nine tenths of
        // the area. The width has a middle range, 1024 to 1279, in which it takes the area's own
        // width.
        const auto fit = HalvoMainWindow::fitToArea(c.available, QSize(1280, 768), QSize(1024, 768), c.frameExtra);
        const std::string area = std::to_string(c.available.x()) + "," + std::to_string(c.available.y()) + " " +
                                 std::to_string(c.available.width()) + "x" + std::to_string(c.available.height());
        EXPECT_EQ(fit.size, c.size) << area;
        EXPECT_EQ(fit.minimum, c.minimum) << area;
        EXPECT_EQ(fit.geometry, c.geometry) << area;
        // Holds the table to the rule as well: an expected geometry that hangs over an edge would
        // pass the comparison above and fail here.
        EXPECT_TRUE(c.available.contains(fit.geometry)) << area;
    }
}

TEST(HalvoMainWindow, TheFormCarriesItsNamesSizesAndCursors) {
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    Ui_HalvoMainWindowClass* ui = window.form();
    EXPECT_EQ(window.objectName(), QStringLiteral("HalvoMainWindowClass"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Halvo系统"));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // An unshown window makes isVisible() false for its children too, so the checks below ask
    // isHidden(), which tells whether the widget itself was hidden.
    EXPECT_FALSE(window.isVisible());
    struct Button {
        const char* name;
        QSize size;
        Qt::CursorShape cursor;
    };
    const Button buttons[] = {
        {"btnDownload", {20, 20}, Qt::PointingHandCursor}, {"btnCPU", {20, 20}, Qt::ArrowCursor},
        {"btnSet", {20, 20}, Qt::PointingHandCursor},      {"btnHelp", {20, 20}, Qt::PointingHandCursor},
        {"btnOpenFile", {20, 20}, Qt::PointingHandCursor}, {"btnAccount", {20, 20}, Qt::ArrowCursor},
        {"btnAccountMenu", {20, 20}, Qt::PointingHandCursor}, {"btnMin", {28, 20}, Qt::PointingHandCursor},
        {"btnMax", {28, 20}, Qt::PointingHandCursor},      {"btnRestore", {28, 20}, Qt::PointingHandCursor},
        {"btnClose", {28, 20}, Qt::PointingHandCursor},    {"btnSwitchProject", {200, 32}, Qt::PointingHandCursor},
    };
    for (const Button& b : buttons) {
        // The lookup goes by object name, so renaming a button in the form fails here even if its
        // member keeps its name.
        auto* button = window.findChild<QPushButton*>(QLatin1String(b.name));
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->size(), b.size) << b.name;
        EXPECT_EQ(button->cursor().shape(), b.cursor) << b.name;
    }
    EXPECT_FALSE(ui->btnAccount->isEnabled());
    EXPECT_TRUE(ui->btnUserAndRole->isHidden());
    EXPECT_TRUE(ui->btnPowerOff->isHidden());
    EXPECT_TRUE(ui->btnRestore->isHidden());
    EXPECT_FALSE(ui->btnMax->isHidden());
    EXPECT_EQ(ui->labelAccount->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ui->labelAccount->text(), QStringLiteral("admin"));
    EXPECT_EQ(ui->btnDownload->toolTip(), QStringLiteral("下载"));
    EXPECT_EQ(ui->btnClose->toolTip(), QStringLiteral("关闭"));
    EXPECT_EQ(ui->topWidget->height(), 32);
    EXPECT_EQ(ui->naviWidget->maximumHeight(), 48);

    const char* pages[] = {"previewWidget", "playbackWidget", "tourRoundWidget", "settingWidget", "messageWidget",
                           "deviceWebWidget", "webWidget", "configureWidget", "downloadWidget"};
    // Stops the test on a wrong count, since widget(i) returns null past the last page and the
    // loop dereferences it.
    ASSERT_EQ(ui->stackedWidget->count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ui->stackedWidget->widget(i)->objectName(), QLatin1String(pages[i]));
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0);

    // Eight tabs, in order, every one visible until the login hides some.
    const int pageIds[] = {0, 1, 2, 3, 4, 100, 5, 101};
    // Page ids are not tab positions: id 5 sits at position 6, after id 100. Ids 100 and 101 lie
    // beyond the nine stacked pages, so they cannot be used as stack indexes.
    ASSERT_EQ(window.tabList().size(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(window.tabList()[i].page, pageIds[i]);
    EXPECT_EQ(window.tabList()[0].label, QStringLiteral("预览"));
    EXPECT_EQ(window.tabList()[6].label, QStringLiteral("设备管理"));
    // The tabs fill the bar without gaps or margins: 528 + 204 = 732 pixels.
    EXPECT_EQ(ui->tabButtonWidget->width(), 88 * 6 + 102 * 2);
    EXPECT_EQ(window.closeToTray(), 0);
}

// The images the program names by path: a missing one leaves the window and
// the tray without an icon (a tray icon without one is never shown).
TEST(HalvoMainWindow, TheProgramsOwnImagesAreInItsResources) {
    // No window exists yet when the images below are loaded, so the resources are set up
    // explicitly first.
    initMainWindowResources();
    const struct {
        const char* path;
        int size;
    } images[] = {
        {ApplicationStartup::kWindowIcon, 128},
        {":/HalvoClient/Resources/lum_cam_logo.png", 128},
        {":/HalvoClient/Resources/versioncheck_success.png", 16},
        {":/HalvoClient/Resources/versioncheck_error.png", 16},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.path);
        const QImage loaded(QString::fromLatin1(image.path), "PNG");
        ASSERT_FALSE(loaded.isNull());
        EXPECT_EQ(loaded.size(), QSize(image.size, image.size));
        // Drawn, not a blank square.
        EXPECT_GT(qAlpha(loaded.pixel(image.size / 2, image.size / 2)), 0);
    }
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    ASSERT_NE(window.trayIcon(), nullptr);
    EXPECT_FALSE(window.trayIcon()->icon().isNull());
}

// A stored 1 is reported as 1 and a stored 2 as 0. The choice has to be stored before the window
// is built, so each value gets a window of its own.
TEST(HalvoMainWindow, TheStoredTrayChoiceIsReadAtConstruction) {
    halvo::test::AppConfigFolder folder;
    ASSERT_EQ(folder.config().setTrayOnClose(1), 0);
    HalvoMainWindow toTray;
    EXPECT_EQ(toTray.closeToTray(), 1);
    ASSERT_EQ(folder.config().setTrayOnClose(2), 0);
    HalvoMainWindow quits;
    EXPECT_EQ(quits.closeToTray(), 0);
}

TEST(HalvoMainWindow, AFullWindowTourHidesTheTitleAndNavigationBars) {
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    window.slotSetPreviewTourRoundMode(true);
    EXPECT_TRUE(window.form()->topWidget->isHidden());
    EXPECT_TRUE(window.form()->naviWidget->isHidden());
    // Leaving the tour has to undo both hides, or the user would be left without the title and
    // navigation bars.
    window.slotSetPreviewTourRoundMode(false);
    EXPECT_FALSE(window.form()->topWidget->isHidden());
    EXPECT_FALSE(window.form()->naviWidget->isHidden());
}

TEST(HalvoMainWindow, OtherTabsShowTheirStackIndex) {
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    // Page 0 comes last because the stack starts there: clicked first, it would pass even if the
    // slot did nothing. For these ids the page id equals the stack index; 100 and 101 are left
    // out.
    for (int page : {1, 2, 3, 4, 5, 0}) {
        window.slotTabButtonClick(page);
        EXPECT_EQ(window.form()->stackedWidget->currentIndex(), page);
        // Switching among these pages must not create the map's web widget.
        EXPECT_EQ(window.mapWebWidget(), nullptr);
    }
}

// A logout returns the window to the preview page without the bar; the bar
// must show that tab chosen, and the tab left before must take a click.
TEST(HalvoMainWindow, APageChosenWithoutTheBarIsTheTabShownChosen) {
    using halvo::test::gui::colourAt;
    using halvo::test::gui::colourNear;
    const QColor selected(23, 133, 230);
    const QColor white(255, 255, 255);
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    HalvoTabButtonWidget* bar = window.form()->tabButtonWidget;
    QStackedWidget* stack = window.form()->stackedWidget;
    // Two-character labels: 88 pixels a tab, the first drawn inset by one.
    const QPoint preview(40, 16);
    // The second tab starts at x = 88, so 128 lands 40 pixels into it.
    const QPoint playback(88 + 40, 16);
    bar->grab();  // lays the tab rectangles out as painted
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, playback);
    ASSERT_EQ(stack->currentIndex(), 1);

    // Calls the slot directly, with no click on the bar, so the slot itself has to move the stack
    // and mark the tab.
    window.slotTabButtonClick(0);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(bar->isCurrentPage(0));
    const QImage image = bar->grab().toImage();
    EXPECT_TRUE(colourNear(colourAt(image, preview.x(), 4), selected, 2));
    EXPECT_TRUE(colourNear(colourAt(image, playback.x(), 4), white, 2));

    // If the bar still took playback for its current tab, this click could pass as no change and
    // leave the stack on the preview.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, playback);
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_TRUE(bar->isCurrentPage(1));
}

// A login after an account event finds the window as the session before
// left it, and may be another user's, of another server or the cloud. The
// server's tabs are hidden until this login offers them; a server page that
// was in front gives way to the preview, so this user does not work in the
// page of the user before. Any other page stays in front.
TEST(HalvoMainWindow, ALoginPutsThePreviewBeforeAServerPageOfTheSessionBefore) {
    const struct {
        const char* name;
        int stackIndex;  // in front before the login
        // Needed beside the stack index because the TV wall and the map share kWebStackIndex; the
        // chosen tab is what tells them apart.
        int tab;         // whose tab was chosen
        int after;
    } rows[] = {
        {"the device management page", HalvoMainWindow::kDevicePage, HalvoMainWindow::kDevicePage, 0},
        {"the TV wall", HalvoMainWindow::kWebStackIndex, HalvoMainWindow::kTvWallPage, 0},
        {"the map", HalvoMainWindow::kWebStackIndex, HalvoMainWindow::kMapPage, 0},
        {"the settings", 3, 3, 3},
    };
    halvo::test::AppConfigFolder folder;
    HalvoMainWindow window;
    HalvoTabButtonWidget* bar = window.form()->tabButtonWidget;
    QStackedWidget* stack = window.form()->stackedWidget;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One window serves all the rows and hideServerPages() hides these tabs each time, so they
        // are shown again before the next row.
        for (int page : {HalvoMainWindow::kTvWallPage, HalvoMainWindow::kDevicePage, HalvoMainWindow::kMapPage}) {
            bar->setPageVisible(page, true);
        }
        // Bar and stack are set separately to rebuild the state a session leaves behind without
        // going through the click slot.
        bar->markPageCurrent(row.tab);
        stack->setCurrentIndex(row.stackIndex);

        window.hideServerPages();
        EXPECT_EQ(stack->currentIndex(), row.after) << "the page of the session before is in front";
        // The first five tabs sit at the positions of their pages.
        EXPECT_TRUE(bar->isCurrentPage(row.after)) << "the bar shows another tab chosen";
    }
}

}  // namespace
