#include "ui/widgets/frameless_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <memory>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_base_dialog.h"

namespace {

TEST(CentredWithinArea, Rows) {
    struct Row {
        const char* name;
        QRect parent;
        QSize size;
        QRect area;
        QPoint expected;
    };
    const QRect screen(0, 0, 1000, 700);
    const std::vector<Row> rows = {
        {"centred", {100, 100, 400, 300}, {200, 100}, screen, {200, 200}},
        {"odd remainder rounds like Qt", {0, 0, 401, 301}, {200, 100}, screen, {100, 100}},
        {"kept off the right edge", {800, 100, 400, 300}, {300, 100}, screen, {1000 - 1 - 300, 200}},
        {"kept off the bottom edge", {100, 600, 400, 300}, {200, 200}, screen, {200, 700 - 1 - 200}},
        {"kept off the left and top", {-300, -200, 200, 100}, {100, 50}, screen, {0, 0}},
        {"larger than the area: left and top edges", {100, 100, 400, 300}, {1200, 900}, screen, {0, 0}},
        {"area not at the origin", {1100, 50, 300, 200}, {200, 100}, {1000, 30, 800, 600}, {1150, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(centredWithinArea(row.parent, row.size, row.area), row.expected);
    }
}

TEST(CenterOnParentWithinScreen, WithoutParentNothingMoves) {
    LumBaseDialog d;
    d.move(37, 41);
    d.resize(200, 100);
    d.show();
    EXPECT_EQ(d.pos(), QPoint(37, 41));
}

TEST(CenterOnParentWithinScreen, ShownAndResizedOnItsParent) {
    QWidget parent;
    parent.setGeometry(100, 80, 500, 400);
    parent.show();
    LumBaseDialog d(&parent);
    d.resize(200, 100);
    d.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect parentRect(parent.mapToGlobal(QPoint(0, 0)), parent.size());
    EXPECT_EQ(d.pos(), centredWithinArea(parentRect, QSize(200, 100), area));
    d.resize(300, 50);
    EXPECT_EQ(d.pos(), centredWithinArea(parentRect, QSize(300, 50), area));
}

// The pointer as the application sees it during a move of our own (the
// offscreen screen has no window manager, so every move is one).
void sendMouse(QWidget& w, QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(w.mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST(StartWindowMove, AWindowClosedBeforeItsReleaseLeavesTheNextMoveFree) {
    auto closed = std::make_unique<QWidget>();
    closed->setGeometry(50, 50, 200, 100);
    closed->show();
    int closedMoved = 0;
    ASSERT_TRUE(startWindowMove(closed.get(), QPoint(100, 60), [&closedMoved] { ++closedMoved; }));
    sendMouse(*closed, QEvent::MouseMove, QPoint(110, 70), Qt::LeftButton);
    closed.reset();  // the release never reaches a window of ours
    // The window was being destroyed: its owner's report would run on a
    // half-destroyed object.
    EXPECT_EQ(closedMoved, 0);

    QWidget next;
    next.setGeometry(100, 100, 200, 100);
    next.show();
    const QPoint origin = next.pos();
    int moved = 0;
    ASSERT_TRUE(startWindowMove(&next, QPoint(150, 110), [&moved] { ++moved; }));
    sendMouse(next, QEvent::MouseMove, QPoint(170, 140), Qt::LeftButton);
    EXPECT_EQ(next.pos() - origin, QPoint(20, 30));
    sendMouse(next, QEvent::MouseButtonRelease, QPoint(180, 150), Qt::NoButton);
    EXPECT_EQ(next.pos() - origin, QPoint(30, 40));
    EXPECT_EQ(moved, 1);
}

TEST(StartWindowMove, AMoveThatEndedDoesNotHoldOffTheNextPress) {
    QWidget w;
    w.setGeometry(100, 100, 200, 100);
    w.show();
    int moved = 0;
    ASSERT_TRUE(startWindowMove(&w, QPoint(150, 110), [&moved] { ++moved; }));
    sendMouse(w, QEvent::MouseButtonRelease, QPoint(160, 120), Qt::NoButton);
    EXPECT_EQ(moved, 1);
    // Pressed again before the event loop has run: the ended move is not
    // deleted yet, and must not count.
    const QPoint origin = w.pos();
    ASSERT_TRUE(startWindowMove(&w, QPoint(160, 120), [&moved] { ++moved; }));
    sendMouse(w, QEvent::MouseMove, QPoint(140, 100), Qt::LeftButton);
    EXPECT_EQ(w.pos() - origin, QPoint(-20, -20));
    sendMouse(w, QEvent::MouseButtonRelease, QPoint(140, 100), Qt::NoButton);
    EXPECT_EQ(moved, 2);
}

}  // namespace

// Drags under a real X server, driven by xdotool as a person's mouse, with
// and without a window manager.
namespace {

using halvo::test::gui::dragPointer;
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;

// A frameless window dragged by its 400 x 40 top strip.
class DraggableWindow : public QWidget {
public:
    DraggableWindow() : dragArea(new QWidget(this)) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(100, 100, 400, 300);
        dragArea->setGeometry(0, 0, 400, 40);
    }
    QWidget* dragArea;
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        // As the program's frameless windows call it: with their own id.
        moveWindowByMousePress(this, dragArea, event, winId());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        ++releases;
        QWidget::mouseReleaseEvent(event);
    }
};

// Presses at window point `at`, moves the pointer by `by` in steps, releases;
// returns the window's on-screen move once it has moved by `by`, or (for a
// press that must not move it) once the window has seen the release.
QPoint drag(DraggableWindow& w, QPoint at, QPoint by, bool expectMove) {
    const auto before = windowOrigin(w.winId());
    const int presses = w.presses;
    const int releases = w.releases;
    dragPointer(w.winId(), {before.x + at.x(), before.y + at.y()}, {by.x(), by.y()}, expectMove,
                [&] { return w.presses > presses; });
    const QPoint expected(before.x + by.x(), before.y + by.y());
    if (expectMove) {
        waitUntil([&] {
            const auto now = windowOrigin(w.winId());
            return QPoint(now.x, now.y) == expected;
        });
    } else {
        EXPECT_TRUE(waitUntil([&] { return w.releases > releases; }));
    }
    const auto after = windowOrigin(w.winId());
    return QPoint(after.x - before.x, after.y - before.y);
}

void dragRows(bool withWindowManager) {
    HALVO_REQUIRE_X11();
    if (withWindowManager) {
        ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    }
    DraggableWindow w;
    w.show();
    auto exposed = [&] { return w.windowHandle() && w.windowHandle()->isExposed(); };
    // A window manager just started can miss the first map of a window;
    // shown again, the window is managed like any later one.
    if (!waitUntil(exposed, 5000)) {
        w.hide();
        w.show();
    }
    ASSERT_TRUE(waitUntil(exposed, 30000));
    EXPECT_EQ(drag(w, QPoint(200, 20), QPoint(120, 80), true), QPoint(120, 80)) << "a press in the drag area moves it";
    EXPECT_EQ(drag(w, QPoint(200, 150), QPoint(60, 40), false), QPoint(0, 0)) << "a press below it does not";
    w.dragArea = nullptr;
    EXPECT_EQ(drag(w, QPoint(200, 150), QPoint(-50, 30), true), QPoint(-50, 30)) << "without a drag area anywhere";
}

TEST(FramelessWindowX11, DragWithoutWindowManager) { dragRows(false); }
TEST(FramelessWindowX11, DragWithWindowManager) { dragRows(true); }

}  // namespace
