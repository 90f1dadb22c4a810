/*
 * Tests the process-wide toast window in two ways. The fixture tests post through a LumBaseWidget
 * and call the timer's slot by hand, which moves the queue on by one entry without waiting, and
 * then read text, interval, anchor and position. The X11 tests take pictures of the whole screen
 * and look for the red label, with and without a compositor. The toast is a shared singleton, so
 * each test has to leave it idle and undo the main window or fixed ratio it set.
 */
#include "ui/widgets/lum_toast_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_base_widget.h"
#include "ui/widgets/lum_look_settings.h"

// The toast window with its timer's slot called directly: what shows, for
// how long, and where, without waiting for any time to pass.

namespace {

class LumToastDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        toast = LumToastDialog::instance();
        // One window per process: leave it idle and without a fixed ratio.
        toast->setFixedVerticalRatio(-1.0f);
        // Each call shows or drops one queued toast, or hides the last one. The limit of 200 keeps
        // a timer that never becomes idle from hanging the run.
        for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
        window.setGeometry(100, 80, 400, 300);
        window.show();
    }
    void TearDown() override {
        // Empties the queue while the window that posted to it still exists, since the fixture's
        // members are destroyed after TearDown.
        for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
    }

    LumToastDialog* toast = nullptr;
    LumBaseWidget window;
};

TEST_F(LumToastDialogTest, ABurstPlaysFullThenShortThenFull) {
    // The first toast shows at once and the other two wait, which is why the queue holds 2 and not
    // 3.
    window.showToastFor(QStringLiteral("first"), 1500);
    window.showToastFor(QStringLiteral("second"), 1500);
    window.showToastFor(QStringLiteral("third"), 1200);
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->currentText(), QStringLiteral("first"));
    EXPECT_EQ(toast->timer()->interval(), 1500);
    EXPECT_EQ(toast->queuedCount(), 2);

    // Stands for the timer running out. "second" gets the short burst step instead of its own 1500
    // because "third" still waits behind it; "third" has nothing behind it and keeps its 1200.
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("second"));
    EXPECT_EQ(toast->timer()->interval(), LumToastDialog::kBurstStepMs);

    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("third"));
    EXPECT_EQ(toast->timer()->interval(), 1200);

    toast->slotTimeOut();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_FALSE(toast->timer()->isActive());
}

TEST_F(LumToastDialogTest, OnlyARepeatOfTheLastQueuedTextIsDropped) {
    window.showToastFor(QStringLiteral("same"), 1500);
    window.showToastFor(QStringLiteral("same"), 900);  // equals the one on screen: queued
    EXPECT_EQ(toast->queuedCount(), 1);
    window.showToastFor(QStringLiteral("same"), 900);  // repeats the last queued: dropped
    EXPECT_EQ(toast->queuedCount(), 1);
    window.showToastFor(QStringLiteral("other"), 700);
    window.showToastFor(QStringLiteral("other"), 700);
    EXPECT_EQ(toast->queuedCount(), 2);

    // The queued twin of the text on screen is consumed without effect.
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("same"));
    EXPECT_EQ(toast->timer()->interval(), 1500);
    EXPECT_EQ(toast->queuedCount(), 1);
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("other"));
    EXPECT_EQ(toast->timer()->interval(), 700);
}

TEST_F(LumToastDialogTest, AQueuedToastKeepsTheAnchorOfItsPost) {
    window.showToastFor(QStringLiteral("on screen"), 1500);
    // The anchor is taken when the toast is posted. The window moves by (150, 90) while the toast
    // waits, and the toast must still use the old rectangle.
    const QRect whenPosted = LumToastDialog::widgetScreenRect(&window);
    window.showTranslucentSuccessToast(QStringLiteral("queued"));
    window.move(window.pos() + QPoint(150, 90));
    ASSERT_NE(LumToastDialog::widgetScreenRect(&window), whenPosted);
    toast->slotTimeOut();
    EXPECT_EQ(toast->currentText(), QStringLiteral("queued"));
    EXPECT_EQ(toast->anchor(), whenPosted);
    EXPECT_FLOAT_EQ(toast->verticalRatio(), 0.5f);
}

// Each row posts one toast to an idle window, so what the toast reports can come from that
// shorthand alone. A single slotTimeOut then hides it, and the ASSERT stops the test if a row
// leaves something behind for the next.
TEST_F(LumToastDialogTest, RatiosAndDurationsOfTheShorthands) {
    struct Row {
        const char* name;
        std::function<void(LumBaseWidget&)> post;
        float ratio;
        int ms;
        bool icon;
    };
    const std::vector<Row> rows = {
        {"plain", [](LumBaseWidget& w) { w.showToast(QStringLiteral("a")); }, 0.8f, 1500, false},
        {"for", [](LumBaseWidget& w) { w.showToastFor(QStringLiteral("a"), 2500); }, 0.8f, 2500, false},
        {"with opacity", [](LumBaseWidget& w) { w.showToastWithOpacity(QStringLiteral("a"), 0.3f, 900); }, 0.3f, 900, false},
        // Only the icon and custom shorthands read -1 as the default duration.
        {"for -1", [](LumBaseWidget& w) { w.showToastFor(QStringLiteral("a"), -1); }, 0.8f, -1, false},
        {"with opacity -1", [](LumBaseWidget& w) { w.showToastWithOpacity(QStringLiteral("a"), 0.3f, -1); }, 0.3f, -1, false},
        {"success -1", [](LumBaseWidget& w) { w.showSuccessToast(QStringLiteral("a"), -1); }, 0.8f, 1500, true},
        {"error", [](LumBaseWidget& w) { w.showErrorToast(QStringLiteral("a"), 800); }, 0.8f, 800, true},
        {"warning -1", [](LumBaseWidget& w) { w.showWarningToast(QStringLiteral("a"), -1); }, 0.8f, 1500, true},
        {"custom -1", [](LumBaseWidget& w) {
             w.showCustomToast(QStringLiteral("a"), -1, QString(), QString(), QString(), QString(), 0.6f);
         }, 0.6f, 1500, true},
        {"translucent success", [](LumBaseWidget& w) { w.showTranslucentSuccessToast(QStringLiteral("a")); }, 0.5f, 1500, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.post(window);
        EXPECT_FLOAT_EQ(toast->verticalRatio(), row.ratio);
        EXPECT_EQ(toast->timer()->interval(), row.ms);
        // Uses isHidden because it reports the icon's own state, whatever the state of the window
        // around it.
        EXPECT_EQ(!toast->iconLabel()->isHidden(), row.icon);
        EXPECT_EQ(toast->anchor(), LumToastDialog::widgetScreenRect(&window));
        toast->slotTimeOut();
        ASSERT_FALSE(toast->isVisible());
    }
}

TEST_F(LumToastDialogTest, PlacedAtTheRatioOfItsAnchor) {
    window.showToast(QStringLiteral("placed"));
    const QRect a = toast->anchor();
    const int w = toast->width();
    const int h = toast->height();
    // The ratio places the toast's centre, not its top. With an anchor 300 high whose top is at
    // 80, the centre falls at 300 * 0.8 + 80 = 320 and the top edge h / 2 above that.
    EXPECT_EQ(toast->pos(), QPoint(a.left() + (a.width() - w) / 2, static_cast<int>(a.height() * 0.8 + a.top() - h / 2)));
    toast->slotTimeOut();
    // A fixed ratio overrides the one a post brings: the translucent shorthand's 0.5 gives way to
    // 0.25. SetUp clears it again with -1 before the next test.
    toast->setFixedVerticalRatio(0.25f);
    window.showTranslucentSuccessToast(QStringLiteral("fixed"));
    EXPECT_FLOAT_EQ(toast->verticalRatio(), 0.25f);
}

// Two toasts of the same size one after the other: the second gets no
// resize event, yet shows at its own anchor and ratio.
TEST_F(LumToastDialogTest, ASameSizedToastIsPlacedByItsOwnPost) {
    struct Row {
        const char* name;
        QPoint windowMove;
        bool translucent;
    };
    const Row rows[] = {
        {"same anchor and ratio: stays where the first was", {0, 0}, false},
        {"window moved before the post", {120, 60}, false},
        {"translucent success centres on the window", {0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Back to the common start, as the row before may have moved the window.
        window.move(100, 80);
        // Digits are equally wide in the usual fonts: the two toasts match in size.
        auto post = [&](const QString& text) {
            if (row.translucent) {
                window.showTranslucentSuccessToast(text);
            } else {
                window.showToastFor(text, 1500);
            }
        };
        post(QStringLiteral("1111"));
        const QPoint first = toast->pos();
        const QSize size = toast->size();
        window.move(window.pos() + row.windowMove);
        // Posted while the first toast is still up, so it is queued; the slotTimeOut that follows
        // swaps the text in a window that is already visible.
        post(QStringLiteral("2222"));
        toast->slotTimeOut();
        ASSERT_EQ(toast->currentText(), QStringLiteral("2222"));
        // With different widths a resize would take place and the case under test would not arise,
        // so the test is skipped, not failed.
        if (toast->size() != size) GTEST_SKIP() << "the font draws the two texts at different widths";
        const QRect a = LumToastDialog::widgetScreenRect(&window);
        const double ratio = row.translucent ? 0.5 : 0.8;
        // Computed from the window's present place, which is also where it stood at the second
        // post, because it does not move after that.
        const QPoint expected(a.left() + (a.width() - size.width()) / 2,
                              static_cast<int>(a.height() * ratio + a.top() - size.height() / 2));
        EXPECT_EQ(toast->pos(), expected);
        if (row.windowMove.isNull() && !row.translucent) { EXPECT_EQ(toast->pos(), first); }
        // Leaves the toast idle, so that the next row's first post shows at once instead of being
        // queued.
        for (int i = 0; i < 10 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
    }
}

TEST_F(LumToastDialogTest, WithoutMainWindowAGlobalToastHasANullAnchor) {
    toast->setMainWindow(nullptr);
    // A global toast takes its anchor from the registered main window, not from the widget that
    // posts it: null without one, and the window's rectangle once it is set.
    window.showGlobalToast(QStringLiteral("global"));
    EXPECT_TRUE(toast->anchor().isNull());
    EXPECT_TRUE(toast->isVisible());
    toast->slotTimeOut();
    toast->setMainWindow(&window);
    window.showGlobalToast(QStringLiteral("global"));
    EXPECT_EQ(toast->anchor(), LumToastDialog::widgetScreenRect(&window));
    // The toast outlives this fixture's window, so it must not stay registered.
    toast->setMainWindow(nullptr);
}

TEST_F(LumToastDialogTest, TextsArePlainAndTheQueueIsBounded) {
    window.showToast(QStringLiteral("<img src=x><b>bold</b>"));
    EXPECT_EQ(toast->textLabel()->textFormat(), Qt::PlainText);
    // The markup text is on screen and takes no place in the queue. The numbers differ from each
    // other, so none is dropped as a repeat.
    for (int i = 0; i < LumToastDialog::kMaxQueued + 10; ++i) window.showToast(QString::number(i));
    EXPECT_EQ(toast->queuedCount(), LumToastDialog::kMaxQueued);
    // The last entry is kMaxQueued - 1, so a full queue refuses newcomers and keeps the oldest
    // entries.
    EXPECT_EQ(toast->queuedAt(LumToastDialog::kMaxQueued - 1)->text, QString::number(LumToastDialog::kMaxQueued - 1));
}

}  // namespace

// The toast on a real screen, as a person sees it, with and without a
// compositing manager.
namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;
using halvo::test::gui::keepPicture;
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;

const QColor kToastRed(0xF4, 0x60, 0x55);

QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

QRect boundsOf(const QImage& picture, const QColor& colour) {
    // RGB32 stores each pixel as one QRgb, which lets the rows be read directly below.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // The bounds start inside out, so the first match sets all four. If right is still -1 at the
    // end, nothing matched and a null rectangle is returned.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(qRed(row[x]) - colour.red()) > 3 || std::abs(qGreen(row[x]) - colour.green()) > 3 ||
                std::abs(qBlue(row[x]) - colour.blue()) > 3)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Both corners are inclusive: a single match at (5, 7) gives a rectangle of 1 x 1.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Waits until the screen shows the red label centred near `centre`; the
// bounds it found.
QRect waitForLabelAt(QPoint centre, QImage& shot) {
    QRect label;
    // The result of the wait is ignored on purpose: after a timeout, label and shot hold the last
    // look, and the caller reports from them. Only the height is compared, because an icon shifts
    // the label sideways.
    waitUntil([&] {
        shot = screen();
        label = boundsOf(shot, kToastRed);
        return label.isValid() && std::abs(label.center().y() - centre.y()) <= 1;
    });
    return label;
}

void checkToastOnScreen(bool compositor, const char* name) {
    HALVO_REQUIRE_X11();
    if (compositor) {
        ASSERT_TRUE(halvo::test::gui::startCompositor());
    }
    // Start-up's margins, before the toast window is built.
    lumLookSettings().toastMargins = QMargins(16, 0, 16, 0);
    QWidget main;
    main.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    main.setGeometry(100, 50, 800, 500);
    QPalette grey = main.palette();
    // A mid-grey backdrop is far from both the label's red and black, so neither can be mistaken
    // for the window behind the toast.
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    main.setPalette(grey);
    main.setAutoFillBackground(true);
    main.show();
    ASSERT_TRUE(waitUntil([&] { return main.windowHandle() && main.windowHandle()->isExposed(); }));
    LumToastDialog* toast = LumToastDialog::instance();
    toast->setMainWindow(&main);

    struct Row {
        const char* name;
        std::function<void()> post;
        QPoint centre;
    };
    // The centres follow from main at (100, 50) with 800 x 500: x = 100 + 400 = 500, and y = 50 +
    // 500 * 0.8 = 450 or 50 + 500 * 0.5 = 300.
    const std::vector<Row> rows = {
        {"plain at 80 %", [&] { toast->showPlainToast(&main, QString::fromUtf8("保存成功"), 60000); }, {500, 50 + 400}},
        {"translucent success at 50 %", [&] {
             // The page is destroyed as soon as this function returns, while its toast is still
             // up, so placing the toast must not depend on the page living on.
             LumBaseWidget page;
             page.setParent(&main);
             page.showTranslucentSuccessToast(QString::fromUtf8("已保存"));
         }, {500, 50 + 250}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.post();
        // Held on screen for as long as the test looks at it.
        toast->timer()->stop();
        ASSERT_TRUE(waitUntil([&] { return toast->windowHandle() && toast->windowHandle()->isExposed(); }));
        QImage shot;
        const QRect label = waitForLabelAt(row.centre, shot);
        ASSERT_TRUE(label.isValid()) << "no toast on " << keepPicture(shot, name);
        // The window's centre (an icon may sit left of the red label).
        const auto origin = windowOrigin(toast->winId());
        const QRect window(origin.x, origin.y, toast->width(), toast->height());
        EXPECT_LE(std::abs(window.center().x() - row.centre.x()), 1) << window.center().x();
        EXPECT_LE(std::abs(window.center().y() - row.centre.y()), 1) << window.center().y();
        EXPECT_LE(std::abs(label.center().y() - row.centre.y()), 1) << label.center().y();
        // The corners of the toast window: never black (a translucent
        // window without a compositor), whatever shows there.
        EXPECT_GT(window.width(), label.width()) << "the margins are part of the window";
        for (const QPoint corner : {window.topLeft(), window.topRight(), window.bottomLeft(), window.bottomRight()}) {
            const QColor seen = colourAt(shot, corner.x(), corner.y());
            EXPECT_NE(seen.name().toStdString(), "#000000") << corner.x() << "," << corner.y() << " of " << keepPicture(shot, name);
        }
        // The timer was stopped above, so the toast has to be dismissed by hand before the next
        // row posts.
        toast->slotTimeOut();
        ASSERT_TRUE(waitUntil([&] { return !toast->isVisible(); }));
    }
    // main is local to this function and the toast is not, so it is unregistered before it is
    // destroyed.
    toast->setMainWindow(nullptr);
}

TEST(LumToastDialogX11, PlacedAndOpaqueWithoutCompositor) { checkToastOnScreen(false, "toast-without-compositor"); }
TEST(LumToastDialogX11, PlacedAndTranslucentWithCompositor) { checkToastOnScreen(true, "toast-with-compositor"); }

}  // namespace
