/*
 * Drives a direction pad first with synthetic mouse events and then with a real X pointer, and
 * compares the announced turns, the current region, the mouse state and the drawn pixels with what
 * the gesture should give. The fixture shows a fresh pad for each test, and two spies attached to
 * it record its signals. Regions 0 to 7 run counter-clockwise from Right, 8 means no region and 9
 * is the middle. For the pixel checks the expected cell is painted from the resource images and
 * compared with a grab of the widget or of the screen.
 */
#include "ui/widgets/lum_joy_stick_widget.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <string>

#include "tests/support/gui/gui_session.h"

#include <utility>
#include <vector>

namespace {

using Turn = std::pair<int, bool>;

// Points are in pad coordinates. Cells are 32 px squares with 4 px between them, so Up covers x 36
// to 67 and y 0 to 31, and (50, 15) lies well inside it.
const QPoint kUp(50, 15);
const QPoint kRight(88, 50);
const QPoint kLeft(15, 50);
const QPoint kMiddle(50, 50);
const QPoint kGap(34, 15);

// Cell origins by PressedDirection, and their file words.
const QPoint kOrigin[10] = {{72, 36}, {72, 0}, {36, 0}, {0, 0}, {0, 36}, {0, 72}, {36, 72}, {72, 72}, {}, {36, 36}};
// Indexed like kOrigin, so both tables must keep the order of the direction values. Entries 8 and
// 9 are empty because no direction image is looked up for them.
const char* const kWord[10] = {"right", "upright", "up", "upleft", "left", "bottomleft", "bottom", "bottomright", "", ""};

// The middle cell has its own image family and is handled before the table lookup. For the rest,
// cell 2 with "press" gives ptzbutton_up_press.png.
QString cellImage(int cell, const char* state) {
    if (cell == LumJoyStickWidget::Middle) return QStringLiteral(":/VazEzezOR/Resources/add_preset_%1.png").arg(state);
    return QStringLiteral(":/VazEzezOR/Resources/ptzbutton_%1_%2.png").arg(kWord[cell], state);
}

class JoyStick : public ::testing::Test {
protected:
    void SetUp() override {
        // Three cells of 32 px and two gaps of 4 px make 104, so no layout scaling shifts the
        // cells away from kOrigin.
        pad.setFixedSize(104, 104);
        pad.show();
        // A fatal failure here keeps the test body from running on a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    }

    // Rebuilds the list from the spy at each call, in order of emission. The flag is false when a
    // direction is first announced and true when it repeats. With direction 8, false ends a
    // running turn, and true comes from a release that had no turn to end.
    std::vector<Turn> turns() const {
        std::vector<Turn> out;
        for (const QList<QVariant>& args : turnSpy) out.emplace_back(args[0].toInt(), args[1].toBool());
        return out;
    }
    void press(const QPoint& p) { QTest::mousePress(&pad, Qt::LeftButton, {}, p); }
    void release(const QPoint& p) { QTest::mouseRelease(&pad, Qt::LeftButton, {}, p); }
    // The event is built by hand so that the caller chooses the held buttons: the default is a
    // drag, and NoButton is a plain hover. sendEvent delivers it before returning, so the pad's
    // state can be checked on the next line.
    void move(const QPoint& p, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent event(QEvent::MouseMove, p, pad.mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&pad, &event);
    }

    // What the cell looks like drawn as the widget draws it: the normal
    // image, then the state's image over it (none for "normal").
    QImage expectedCell(int cell, const char* state) const {
        // Same size and pixel format as shownCell produces, since QImage equality also depends on
        // the format.
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        // The images may have transparent pixels, so the window colour must lie beneath them as it
        // does in the widget.
        image.fill(pad.palette().color(QPalette::Window));
        QPainter painter(&image);
        painter.drawPixmap(0, 0, QPixmap(cellImage(cell, "normal")));
        if (qstrcmp(state, "normal") != 0) painter.drawPixmap(0, 0, QPixmap(cellImage(cell, state)));
        return image;
    }
    // Grabbing makes the widget paint itself, so this also serves as a forced repaint in tests
    // that count signals.
    QImage shownCell(int cell) {
        return pad.grab(QRect(kOrigin[cell], QSize(32, 32))).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage blankCell() const {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(pad.palette().color(QPalette::Window));
        return image;
    }

    // The pad must stay declared before the spies: their initialisers connect to it, and members
    // are destroyed in reverse order, so the spies go first.
    LumJoyStickWidget pad;
    QSignalSpy turnSpy{&pad, &LumJoyStickWidget::signalTurnToDirection};
    QSignalSpy middleSpy{&pad, &LumJoyStickWidget::signalMidButtonClicked};
};

TEST_F(JoyStick, MiddleClickSignalsOnThePressAndNeverShowsPressed) {
    pad.setMiddleButtonEnabled(true);
    press(kMiddle);
    EXPECT_EQ(middleSpy.count(), 1);
    EXPECT_TRUE(turns().empty());
    // A direction press would give state 2 here; the middle keeps state 0 even while it is the
    // current region.
    EXPECT_EQ(pad.mouseState(), 0);
    EXPECT_EQ(pad.currentRegion(), LumJoyStickWidget::Middle);
    EXPECT_EQ(shownCell(LumJoyStickWidget::Middle), expectedCell(LumJoyStickWidget::Middle, "normal"));
    release(kMiddle);
    // No direction was announced by the press, so the release reports 8 with true, as for a
    // release that ended no turn.
    EXPECT_EQ(turns(), (std::vector<Turn>{{8, true}}));
    EXPECT_EQ(middleSpy.count(), 1);
}

TEST_F(JoyStick, QuickAndHeldPresses) {
    press(kUp);
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}}));
    EXPECT_TRUE(pad.isRepeating());
    EXPECT_EQ(shownCell(LumJoyStickWidget::Up), expectedCell(LumJoyStickWidget::Up, "press"));
    // The shownCell call above has just repainted the pressed cell, so a second entry here would
    // mean that painting emits the signal.
    EXPECT_EQ(turns().size(), 1u) << "a repaint of an announced press says nothing again";
    release(kUp);
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}, {8, false}}));
    EXPECT_FALSE(pad.isRepeating());

    turnSpy.clear();
    press(kUp);
    // The timeout slot is called directly, so the test needs no real waiting. Each call adds one
    // repeat, {2, true}, and two calls give two.
    pad.slotShortPressTimeout();
    pad.slotShortPressTimeout();
    release(kUp);
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}, {2, true}, {2, true}, {8, false}}));
    EXPECT_EQ(shownCell(LumJoyStickWidget::Up), expectedCell(LumJoyStickWidget::Up, "hover"))
        << "the release leaves the hover look";
}

TEST_F(JoyStick, DragsChangeTheDirectionAndGapsClearTheHighlight) {
    press(kUp);
    move(kRight);
    // The drag announces Right as a new direction, with false, and sends no stop for Up in
    // between.
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}, {0, false}}));
    EXPECT_TRUE(pad.isRepeating()) << "the period restarts with the new direction";
    EXPECT_EQ(pad.currentRegion(), LumJoyStickWidget::Right);

    move(QPoint(88, 34));  // the gap between Right and UpRight
    EXPECT_EQ(pad.currentRegion(), 8);
    EXPECT_EQ(pad.mouseState(), 0);
    EXPECT_TRUE(pad.isRepeating()) << "the last direction keeps repeating";
    // With the pointer in the gap the region is 8, yet the tick still repeats Right as {0, true}.
    // The turn direction is thus kept apart from the highlighted region, and the release has a
    // turn to end.
    pad.slotShortPressTimeout();
    release(QPoint(88, 34));
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}, {0, false}, {0, true}, {8, false}}));
}

// For each mode, live cells must show their normal image and turn when clicked, while dead cells
// must be plain background and announce no direction. Mode 0 leaves the vertical pair, mode 1 the
// horizontal pair and mode 2 all four.
TEST_F(JoyStick, DirectionModesDrawAndAnswerOnlyTheirCells) {
    struct Row {
        int mode;
        std::vector<int> live;
        std::vector<int> dead;
    };
    const Row rows[] = {
        {0, {LumJoyStickWidget::Up, LumJoyStickWidget::Down}, {LumJoyStickWidget::Left, LumJoyStickWidget::Right}},
        {1, {LumJoyStickWidget::Left, LumJoyStickWidget::Right}, {LumJoyStickWidget::Up, LumJoyStickWidget::Down}},
        {2, {0, 2, 4, 6}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        pad.setDirectionMode(row.mode);
        for (int cell : row.live) {
            SCOPED_TRACE(cell);
            turnSpy.clear();
            // Half of the 32 px cell is added to its origin; Left at (0, 36) gives (16, 52).
            const QPoint centre = kOrigin[cell] + QPoint(16, 16);
            EXPECT_EQ(shownCell(cell), expectedCell(cell, "normal"));
            press(centre);
            release(centre);
            EXPECT_EQ(turns(), (std::vector<Turn>{{cell, false}, {8, false}}));
            // A release leaves the hover look behind. It is cleared here so that a later
            // comparison with a normal image is not spoiled when another mode shows the same cell
            // again.
            QTest::mouseMove(&pad, QPoint(-5, -5));
            pad.clearHover();
        }
        for (int cell : row.dead) {
            SCOPED_TRACE(cell);
            turnSpy.clear();
            EXPECT_EQ(shownCell(cell), blankCell());
            const QPoint centre = kOrigin[cell] + QPoint(16, 16);
            press(centre);
            release(centre);
            // The press found no cell, so only the release reports, with true because nothing was
            // turning.
            EXPECT_EQ(turns(), (std::vector<Turn>{{8, true}}));
        }
    }
}

TEST_F(JoyStick, DiagonalsHaveTheirOwnHitBoxesAndGapsKeepTheHighlight) {
    pad.setDiagonalMode(1);
    pad.setMiddleButtonEnabled(true);
    EXPECT_EQ(shownCell(LumJoyStickWidget::Middle), expectedCell(LumJoyStickWidget::Middle, "normal"))
        << "drawn, though inert";
    for (int cell : {1, 3, 5, 7}) EXPECT_EQ(shownCell(cell), expectedCell(cell, "normal")) << cell;

    // This point lies below the drawn up-left cell, which ends at y 31, yet it turns up-left: in
    // this mode the hit box is not the drawn square.
    press(QPoint(10, 33));
    EXPECT_EQ(turns(), (std::vector<Turn>{{LumJoyStickWidget::UpLeft, false}}));
    move(QPoint(10, 3));
    EXPECT_EQ(pad.currentRegion(), LumJoyStickWidget::UpLeft);
    // State 2 is the pressed state. It survives the move to y 3, which is outside the box, so a
    // held diagonal keeps its highlight where the straight mode would drop to region 8 and state
    // 0.
    EXPECT_EQ(pad.mouseState(), 2);
    move(kMiddle);
    EXPECT_EQ(pad.currentRegion(), LumJoyStickWidget::UpLeft) << "the centre is a dead zone";
    // The middle button was enabled above, but in diagonal mode dragging over the centre must not
    // count as a click on it.
    EXPECT_EQ(middleSpy.count(), 0);
    release(kMiddle);
    EXPECT_EQ(turns(), (std::vector<Turn>{{3, false}, {8, false}}));

    turnSpy.clear();
    press(QPoint(10, 3));
    release(QPoint(10, 3));
    EXPECT_EQ(turns(), (std::vector<Turn>{{8, true}})) << "y 1..4 is outside the up-left box";
}

TEST_F(JoyStick, HoverShowsTheHoverImageAndLeaveClearsIt) {
    // Moving without a button gives state 1, the hover state, and must not announce a turn.
    move(kLeft, Qt::NoButton);
    EXPECT_EQ(pad.mouseState(), 1);
    EXPECT_EQ(pad.currentRegion(), LumJoyStickWidget::Left);
    EXPECT_EQ(shownCell(LumJoyStickWidget::Left), expectedCell(LumJoyStickWidget::Left, "hover"));
    EXPECT_TRUE(turns().empty());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&pad, &leave);
    EXPECT_EQ(pad.currentRegion(), 8);
    EXPECT_EQ(pad.mouseState(), 0);
    EXPECT_EQ(shownCell(LumJoyStickWidget::Left), expectedCell(LumJoyStickWidget::Left, "normal"));
}

TEST_F(JoyStick, WhiteStyleUsesTheWhiteStraightImages) {
    // Only the straight cells are covered here. The expected image is painted by hand because
    // cellImage builds names without the "white" part.
    pad.setControlStyle(1);
    press(kUp);
    QImage expected(32, 32, QImage::Format_ARGB32_Premultiplied);
    expected.fill(pad.palette().color(QPalette::Window));
    QPainter painter(&expected);
    painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/VazEzezOR/Resources/ptzbutton_up_white_normal.png")));
    painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/VazEzezOR/Resources/ptzbutton_up_white_press.png")));
    // Painting must be finished before the image is compared.
    painter.end();
    EXPECT_EQ(shownCell(LumJoyStickWidget::Up), expected);
    release(kUp);
}

TEST_F(JoyStick, ReleaseWithoutPressAndStopTurning) {
    release(kUp);
    EXPECT_EQ(turns(), (std::vector<Turn>{{8, true}}));

    turnSpy.clear();
    press(kUp);
    // Stopping a running turn with true reports {8, false}, and the later call with false reports
    // {8, true}. In both cases the announced flag is the opposite of the argument.
    pad.stopTurning(true);
    EXPECT_EQ(turns(), (std::vector<Turn>{{2, false}, {8, false}}));
    EXPECT_FALSE(pad.isRepeating());
    EXPECT_EQ(pad.currentRegion(), 8);
    EXPECT_EQ(pad.mouseState(), 0);
    pad.stopTurning(false);
    EXPECT_EQ(turns().back(), Turn(8, true));
}

TEST(JoyStickType, DirectionIsARegisteredMetaType) {
    LumJoyStickWidget pad;
    // The lookup is by name and gives UnknownType for a name nobody registered. The pad is built
    // first, so registration done during its construction counts.
    EXPECT_NE(QMetaType::type("LumJoyStickWidget::PressedDirection"), int(QMetaType::UnknownType));
    // Without mouse tracking Qt sends move events only while a button is held, and hovering would
    // not highlight a cell.
    EXPECT_TRUE(pad.testAttribute(Qt::WA_MouseTracking));
}

// A person's mouse on a real X server: the screen shows the pressed cell
// while the button is held, and a drag into another cell turns there.
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;
using halvo::test::gui::xdotool;

// Mean of |screen - expected| per channel over the cell's glyph, the
// top-left 26 x 26 (the server draws its pointer into the picture, so the
// pointer is kept in the cell's bottom-right corner).
double screenDifference(const QPoint& at, const QImage& expected) {
    const auto screen = halvo::test::gui::x11()->grab();
    // An empty screenshot counts as the largest possible difference, so a caller waiting for a
    // value below 1.0 keeps waiting instead of passing.
    if (screen.width == 0) return 255;
    constexpr int kGlyph = 26;
    double sum = 0;
    for (int y = 0; y < kGlyph; ++y)
        for (int x = 0; x < kGlyph; ++x) {
            const auto shown = screen.at(at.x() + x, at.y() + y);
            const QColor want = expected.pixelColor(x, y);
            sum += std::abs(shown[0] - want.red()) + std::abs(shown[1] - want.green()) + std::abs(shown[2] - want.blue());
        }
    // Three channels over 26 x 26 pixels make 2028 samples. If every sample is off by 1 the result
    // is 1.0, which already fails the callers' limit.
    return sum / (3.0 * kGlyph * kGlyph);
}

// Adds nothing to the fixture; the separate suite name lets the tests that need an X server be
// selected apart from the others.
class JoyStickX11 : public JoyStick {};

TEST_F(JoyStickX11, PressHoldAndDragWithARealMouse) {
    HALVO_REQUIRE_X11();
    pad.move(100, 100);
    // The window manager may place the window elsewhere than asked, so the origin is read back
    // once it is known and all pointer positions are computed from it.
    ASSERT_TRUE(waitUntil([&] { return windowOrigin(pad.winId()).x >= 0; }));
    const auto origin = windowOrigin(pad.winId());
    const QPoint screen(origin.x, origin.y);
    const auto at = [&](const QPoint& p) {
        return std::vector<std::string>{"mousemove", std::to_string(screen.x() + p.x()), std::to_string(screen.y() + p.y())};
    };
    // Inside each hit box, near its bottom-right corner.
    const QPoint up(66, 29);
    const QPoint right(102, 65);
    ASSERT_TRUE(xdotool(at(up)));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(waitUntil([&] { return !turns().empty(); }));
    EXPECT_EQ(turns().front(), Turn(LumJoyStickWidget::Up, false));
    const QImage pressed = expectedCell(LumJoyStickWidget::Up, "press");
    // Polled because the server shows the new picture some time after the signal has arrived.
    EXPECT_TRUE(waitUntil([&] { return screenDifference(screen + kOrigin[LumJoyStickWidget::Up], pressed) < 1.0; }))
        << "the screen shows the pressed cell: " << screenDifference(screen + kOrigin[LumJoyStickWidget::Up], pressed)
        << " at " << screen.x() << "," << screen.y();

    ASSERT_TRUE(xdotool(at(right)));
    // Repeats of Up may arrive while the drag is under way, so the wait looks at the last turn and
    // not at a fixed position in the list.
    ASSERT_TRUE(waitUntil([&] { return turns().back() == Turn(LumJoyStickWidget::Right, false); }));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(waitUntil([&] { return turns().back().first == LumJoyStickWidget::NoDirection; }));
    EXPECT_EQ(turns().back(), Turn(8, false));
    const QImage hovered = expectedCell(LumJoyStickWidget::Right, "hover");
    EXPECT_TRUE(waitUntil([&] { return screenDifference(screen + kOrigin[LumJoyStickWidget::Right], hovered) < 1.0; }))
        << "the released cell shows the hover look";
    // The number of repeats depends on timing, so only the directions are checked: nothing but Up,
    // Right and the stop may appear.
    for (const Turn& turn : turns())
        EXPECT_TRUE(turn.first == 2 || turn.first == 0 || turn.first == 8) << turn.first;
}

// The panel goes away under a held button (it is closed, or the page that
// holds it is left): the release goes to whatever is under the pointer
// then, so the pad itself must end the turn.
TEST_F(JoyStickX11, HidingThePadUnderAHeldButtonEndsTheTurn) {
    HALVO_REQUIRE_X11();
    pad.move(100, 100);
    ASSERT_TRUE(waitUntil([&] { return windowOrigin(pad.winId()).x >= 0; }));
    const auto origin = windowOrigin(pad.winId());
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(origin.x + 66), std::to_string(origin.y + 29)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(waitUntil([&] { return !turns().empty(); }));
    EXPECT_EQ(turns().front(), Turn(LumJoyStickWidget::Up, false));
    pad.hide();
    // Checked without waiting, so the turn must have ended by the time hide() returns.
    EXPECT_FALSE(pad.isRepeating()) << "a turn with no end left repeating";
    EXPECT_EQ(turns().back(), Turn(LumJoyStickWidget::NoDirection, false));
    EXPECT_EQ(pad.mouseState(), 0);
    // Lets go of the server's button, which would otherwise stay down for whatever runs next.
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
}

}  // namespace
