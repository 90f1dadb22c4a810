/*
 * Drives the main window on an X11 display with pointer input sent through xdotool, and checks the
 * result against both the X server's view and Qt's own state. The tests build their window through
 * Shown and wait for exposed() before they touch it, because screen coordinates mean nothing until
 * the window is mapped. Input and window changes arrive asynchronously, so effects are mostly
 * awaited with waitUntil. Tests that expect the program to end run loopQuits(), which supplies the
 * event loop that a quit must stop.
 */
#include "app/main_window/halvo_main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <string>

#include "app/main_window/ui_halvo_main_window_class.h"
#include "app/registry/service_registry.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "tests/app/main_window/app_config_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOnScreen;
using halvo::test::gui::xdotool;

std::string num(int v) { return std::to_string(v); }

// Counts the mouse presses and releases that reach the widgets of one window.
class ButtonCounter : public QObject {
public:
    // Installed on the application, not on the window, so that events going to child widgets are
    // seen too. The destructor must take the filter off again, since the counter lives only for
    // part of a test.
    explicit ButtonCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~ButtonCounter() override { qApp->removeEventFilter(this); }
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the events of the whole application: objects that are not widgets, and
        // widgets of other top-level windows such as popups or dialogs, are passed over.
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_) return false;
        // A press that the child ignores travels to its parents: count it once.
        if (event->type() == QEvent::MouseButtonPress && event->spontaneous() && watched != lastPressed_) {
            ++presses;
            lastPressed_ = watched;
        }
        // Spontaneous events come from the window system, so events that the program sends to
        // itself do not count.
        if (event->type() == QEvent::MouseButtonRelease && event->spontaneous()) {
            ++releases;
            lastPressed_ = nullptr;
        }
        // Never consumes the event: the window must react as it would without the counter.
        return false;
    }

private:
    QWidget* window_;
    // Used only for comparing addresses, never dereferenced. A release clears it, so that a second
    // press on the same widget counts again.
    QObject* lastPressed_ = nullptr;
};

// A shown main window over its own settings folder. The folder is declared first, so it exists
// before the window is built and is destroyed after it.
struct Shown {
    halvo::test::AppConfigFolder folder;
    std::unique_ptr<HalvoMainWindow> window;

    // The tray setting is written before the window is constructed; a window built earlier could
    // start with another value.
    explicit Shown(int trayOnClose = 0) {
        folder.config().setTrayOnClose(trayOnClose);
        window = std::make_unique<HalvoMainWindow>();
        window->show();
    }
    // Waits until Qt and the X server agree: Qt must have had the expose, and the server must
    // report the window viewable. Asking for winId() first creates the native window, and with it
    // the handle tested next.
    bool exposed() {
        return waitUntil([&] {
            const auto s = windowOnScreen(window->winId());
            return window->windowHandle() && window->windowHandle()->isExposed() && s.viewable;
        });
    }
    // A fresh reading from the X server on each call, so a copy taken before an action can be
    // compared with one taken after it.
    halvo::test::gui::ScreenWindow onScreen() { return windowOnScreen(window->winId()); }
};

// Whether quit() reached the event loop: runs one until it ends or a
// generous guard passes.
bool loopQuits() {
    // Exit code 7 comes from the guard alone, so any other result means that a quit ended the
    // loop. A run without a quit lasts the full 30 seconds and returns false.
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] { loop.exit(7); });
    guard.start(30000);
    return loop.exec() != 7;
}

TEST(HalvoMainWindowX11, OpensFittedToTheScreen) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    // Screens other than the process's own are re-runs in a fresh process.
    struct Case {
        const char* screen;  // HALVO_GUI_X11_SIZE, empty for the default
        QSize size;
        QSize minimum;
    };
    const Case cases[] = {
        {"", {900, 630}, {900, 630}},
        {"1920x1080", {1280, 768}, {1024, 768}},
        // Holds the minimum but not the whole window.
        {"1024x768", {1024, 768}, {1024, 768}},
    };
    // An unset variable marks the outer run, which checks the default screen here and the others
    // in child processes. In a child it is set and picks the row to check.
    const char* asked = getenv("HALVO_GUI_X11_SIZE");
    const std::string screen = asked ? asked : "";
    for (const Case& c : cases) {
        if (screen != c.screen) continue;
        Shown shown;
        ASSERT_TRUE(shown.exposed());
        const auto s = shown.onScreen();
        const QSize whole = QGuiApplication::primaryScreen()->size();
        EXPECT_EQ(QSize(s.width, s.height), c.size) << c.screen;
        EXPECT_EQ(shown.window->minimumSize(), c.minimum) << c.screen;
        // The whole window, its title buttons and resize bands, on the screen.
        EXPECT_TRUE(QRect(QPoint(0, 0), whole).contains(QRect(s.x, s.y, s.width, s.height)))
            << c.screen << ": " << s.x << "," << s.y << " " << s.width << "x" << s.height;
    }
    // A child stops here. Going on would make it start the re-runs again, without end.
    if (asked) return;
    for (const Case& c : cases) {
        // The default row was already checked above in this process.
        if (!*c.screen) continue;
        const auto run = halvo::test::rerunCurrentTest({std::string("HALVO_GUI_X11_SIZE=") + c.screen});
        EXPECT_EQ(run.exitCode, 0) << c.screen << "\n" << run.out << run.err;
    }
}

// Presses at `at` (window coordinates), moves by `by` in steps, releases;
// waits after each step until the window shows `follows` of the step.
void drag(Shown& shown, const QPoint& at, const QPoint& by, int button,
          const std::function<bool(const halvo::test::gui::ScreenWindow& before,
                                   const halvo::test::gui::ScreenWindow& now, const QPoint& offset)>& follows) {
    // Counts from before the press, so the wait below cannot miss it.
    ButtonCounter counter(shown.window.get());
    // The reference for all four steps: `follows` compares with the geometry before the drag, not
    // with that of the previous step.
    const auto before = shown.onScreen();
    const QPoint start(before.x + at.x(), before.y + at.y());
    ASSERT_TRUE(xdotool({"mousemove", num(start.x()), num(start.y())}));
    ASSERT_TRUE(xdotool({"mousedown", num(button)}));
    // The window must have taken the press before the pointer moves, or the first move could be
    // handled without a drag in progress.
    ASSERT_TRUE(waitUntil([&] { return counter.presses > 0; }));
    for (int step = 1; step <= 4; ++step) {
        // The offset is computed from the start each time, so rounding does not add up. For a `by`
        // of (-60, -30) the integer division gives (-15, -7), (-30, -15), (-45, -22) and finally
        // exactly (-60, -30).
        const QPoint offset(by.x() * step / 4, by.y() * step / 4);
        ASSERT_TRUE(xdotool({"mousemove", num(start.x() + offset.x()), num(start.y() + offset.y())}));
        // A null `follows` sends the same input without waiting for any reaction, for a drag that
        // should have no effect.
        if (follows) {
            // An EXPECT, so that a step that does not follow still lets the loop finish and the
            // button be released below.
            EXPECT_TRUE(waitUntil([&] { return follows(before, shown.onScreen(), offset); }))
                << "step " << step << ": from " << before.x << "," << before.y << " " << before.width << "x"
                << before.height << " to " << shown.onScreen().x << "," << shown.onScreen().y << " "
                << shown.onScreen().width << "x" << shown.onScreen().height;
        }
    }
    ASSERT_TRUE(xdotool({"mouseup", num(button)}));
}

// Resizes at the right border, then moves by the title bar, in one window. Both tests below share
// it, so the drags must behave alike with and without a window manager.
void dragRows(bool windowManager) {
    HALVO_REQUIRE_X11();
    if (windowManager) { ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager()); }
    Shown shown;
    ASSERT_TRUE(shown.exposed());
    // The right border's band.
    const auto before = shown.onScreen();
    // Three pixels inside the right edge. With 40 pixels in four steps, the width must grow by 10,
    // 20, 30 and 40 while the left edge and the height stay put.
    drag(shown, QPoint(before.width - 3, 300), QPoint(40, 0), 1,
         [](const auto& start, const auto& now, const QPoint& offset) {
             return now.width - start.width == offset.x() && now.x == start.x && now.height == start.height;
         });
    // The drag was followed on the X server; Qt learns of the last size by an event of its own and
    // may lag behind.
    EXPECT_TRUE(waitUntil([&] { return shown.window->width() == before.width + 40; }));
    // Lets Qt process the release of the first drag before the second one presses. It is only a
    // pause: its result is not checked.
    waitUntil([&] { return !QApplication::mouseButtons(); });
    // On the title bar, between the product name and the tool buttons.
    drag(shown, QPoint(300, 20), QPoint(-60, -30), 1, [](const auto& start, const auto& now, const QPoint& offset) {
        // The window must shift by the pointer's offset and keep its width, which tells a move
        // from a resize at the left edge.
        return QPoint(now.x - start.x, now.y - start.y) == offset && now.width == start.width;
    });
}

TEST(HalvoMainWindowX11, DragsOnTheTitleMoveAndOnTheEdgeResizeWithWindowManager) { dragRows(true); }
TEST(HalvoMainWindowX11, DragsOnTheTitleMoveAndOnTheEdgeResizeWithoutWindowManager) { dragRows(false); }

TEST(HalvoMainWindowX11, ARightPressOnTheTitleDoesNothing) {
    HALVO_REQUIRE_X11();
    Shown shown;
    ASSERT_TRUE(shown.exposed());
    const auto before = shown.onScreen();
    // A second counter beside the one inside drag(), which is gone when drag() returns; this one
    // lives on to see the release.
    ButtonCounter counter(shown.window.get());
    drag(shown, QPoint(300, 20), QPoint(60, 40), 3, nullptr);
    // Once the release has arrived, the press and the moves sent before it have been handled too,
    // so an unchanged geometry is a real result and not merely an early look.
    ASSERT_TRUE(waitUntil([&] { return counter.releases > 0; }));
    const auto after = shown.onScreen();
    EXPECT_EQ(QRect(after.x, after.y, after.width, after.height),
              QRect(before.x, before.y, before.width, before.height));
}

TEST(HalvoMainWindowX11, DoubleClicksMaximiseAndRestore) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    // Two clicks of one gesture, however long a loaded machine takes between them.
    QApplication::setDoubleClickInterval(10000);
    Shown shown;
    ASSERT_TRUE(shown.exposed());
    const auto before = shown.onScreen();
    Ui_HalvoMainWindowClass* ui = shown.window->form();
    ASSERT_TRUE(xdotool({"mousemove", num(before.x + 300), num(before.y + 20)}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "1"}));
    // Waits for Qt's state and the server's width together, since either can change before the
    // other.
    EXPECT_TRUE(waitUntil([&] {
        const auto s = shown.onScreen();
        return shown.window->isMaximized() && s.width == halvo::test::gui::kX11Width;
    }));
    EXPECT_TRUE(ui->btnRestore->isVisible());
    EXPECT_FALSE(ui->btnMax->isVisible());
    // Maximising moves the window, so the title bar's place on the screen has to be read again
    // before the second double click.
    const auto big = shown.onScreen();
    ASSERT_TRUE(xdotool({"mousemove", num(big.x + 300), num(big.y + 20)}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "1"}));
    EXPECT_TRUE(waitUntil([&] {
        const auto s = shown.onScreen();
        return !shown.window->isMaximized() && s.width == before.width && s.height == before.height;
    }));
    EXPECT_FALSE(ui->btnRestore->isVisible());
    EXPECT_TRUE(ui->btnMax->isVisible());
}

TEST(HalvoMainWindowX11, HoveringTheCpuButtonShowsThePopupUntilThePointerLeaves) {
    HALVO_REQUIRE_X11();
    Shown shown;
    ASSERT_TRUE(shown.exposed());
    QPushButton* cpu = shown.window->form()->btnCPU;
    // The second round shows that the popup can come back after it has been dropped.
    for (int round = 0; round < 2; ++round) {
        const QPoint centre = cpu->mapToGlobal(QPoint(10, 10));
        ASSERT_TRUE(xdotool({"mousemove", num(centre.x()), num(centre.y())}));
        ASSERT_TRUE(waitUntil([&] {
            return shown.window->performancePopup() &&
                   windowOnScreen(shown.window->performancePopup()->winId()).viewable;
        }));
        EXPECT_TRUE(shown.window->tooltipTimer().isActive());
        const auto popup = windowOnScreen(shown.window->performancePopup()->winId());
        const QPoint corner = cpu->mapToGlobal(QPoint(0, 0));
        // The popup is centred below a button 20 pixels wide and high: (20 - 200) / 2 = -90, so it
        // starts 90 pixels left of the button's corner and 20 below it.
        EXPECT_EQ(QPoint(popup.x, popup.y), QPoint(corner.x() + (20 - 200) / 2, corner.y() + 20));
        EXPECT_EQ(QSize(popup.width, popup.height), QSize(200, 134));
        // This is 210 pixels below the button's top, while the popup ends at 20 + 134 = 154, so
        // the pointer leaves both.
        ASSERT_TRUE(xdotool({"mousemove", num(centre.x()), num(centre.y() + 200)}));
        EXPECT_TRUE(waitUntil([&] { return !shown.window->performancePopup(); })) << round;
        EXPECT_FALSE(shown.window->tooltipTimer().isActive());
    }
}

// The notification area of the test's screen.
struct Tray {
    halvo::test::ChildProcess process;
    bool start() {
        // trayer runs as a separate program, so it is given the test's display through env.
        // Starting it is not enough: Qt must also report a tray before icons can be embedded.
        return process.start({"env", "DISPLAY=" + halvo::test::gui::x11()->display(), "trayer", "--edge", "bottom",
                              "--align", "right", "--widthtype", "pixel", "--width", "100", "--heighttype", "pixel",
                              "--height", "32"}) &&
               waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000);
    }
};

TEST(HalvoMainWindowX11, WithTheTrayClosingHidesAndTheTrayBringsItBackOrQuits) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    Tray tray;
    ASSERT_TRUE(tray.start());
    Shown shown(1);
    ASSERT_TRUE(shown.exposed());
    ASSERT_EQ(shown.window->closeToTray(), 1);
    shown.window->trayIcon()->show();
    // The geometry stays empty until the tray has placed the icon, and the clicks below are aimed
    // by it.
    ASSERT_TRUE(waitUntil([&] { return !shown.window->trayIcon()->geometry().isEmpty(); }, 30000));

    // The system close and the close button both hide it, without a question.
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            shown.window->close();
        else
            shown.window->form()->btnClose->click();
        EXPECT_TRUE(waitUntil([&] { return shown.onScreen().unmapped; })) << round;
        EXPECT_EQ(shown.window->quitDialog(), nullptr);
        EXPECT_TRUE(ServiceRegistry::instance().isMainWindowHidden()) << "hidden to the tray, round " << round;
        // The tray embeds the icon in its own time: a click that came before
        // it is lost, and another is harmless (a click only ever shows).
        EXPECT_TRUE(waitUntil(
            [&] {
                // Read again on every attempt, because the tray may still move the icon. Each
                // attempt allows 2 seconds for the window to appear before clicking again, within
                // 60 seconds in all.
                const QPoint icon = shown.window->trayIcon()->geometry().center();
                xdotool({"mousemove", num(icon.x()), num(icon.y())});
                xdotool({"click", "1"});
                return waitUntil([&] { return shown.onScreen().viewable; }, 2000);
            },
            60000))
            << round;
        EXPECT_FALSE(ServiceRegistry::instance().isMainWindowHidden()) << "shown again, round " << round;
    }

    // The tray menu's quit entry ends the run.
    QMenu* menu = shown.window->trayMenu();
    const QPoint icon = shown.window->trayIcon()->geometry().center();
    ASSERT_TRUE(xdotool({"mousemove", num(icon.x()), num(icon.y())}));
    ASSERT_TRUE(xdotool({"click", "3"}));
    // Both views are needed: Qt may call the menu visible before the server has mapped it, and a
    // click sent then would miss it.
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible() && windowOnScreen(menu->winId()).viewable; }));
    EXPECT_EQ(menu->actions().size(), 2);
    const QPoint quit = menu->mapToGlobal(menu->actionGeometry(shown.window->quitAction()).center());
    ASSERT_TRUE(xdotool({"mousemove", num(quit.x()), num(quit.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(loopQuits());
    EXPECT_TRUE(waitUntil([&] { return shown.onScreen().unmapped; }));
}

// Presses btnClose and answers the quit question once it is on screen:
// ticks the tray box when asked, then OK or Cancel. Returns whether the
// tray box was offered.
bool answerQuitQuestion(HalvoMainWindow& window, bool tick, bool ok) {
    // The polling timer is started before the button is clicked, because click() blocks in the
    // dialog's own event loop; the timer fires inside that loop and gives the answer from there.
    bool offered = false;
    QTimer poll;
    QElapsedTimer guard;
    guard.start();
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<LumTitleStyleDialog*>(window.quitDialog());
        if (!dialog) return;
        // A dialog that never gets onto the screen is rejected after 30 seconds, so that the
        // blocked click() returns.
        if (guard.elapsed() > 30000) {
            poll.stop();
            dialog->reject();
            return;
        }
        const auto where = windowOnScreen(dialog->winId());
        if (!where.viewable) return;
        // Stopped before the clicks, so that the question is answered once and no later tick
        // clicks again.
        poll.stop();
        // Where the X server has the dialog, which the application may not
        // have heard yet.
        auto clickOn = [&](QWidget* widget, QPoint inside = QPoint(-1, -1)) {
            // The default point (-1, -1) stands for the middle of the widget.
            if (inside.x() < 0) inside = widget->rect().center();
            const QPoint at = QPoint(where.x, where.y) + widget->mapTo(dialog, inside);
            xdotool({"mousemove", num(at.x()), num(at.y())});
            xdotool({"click", "1"});
        };
        auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("checkMinimize"));
        // Recorded before any click, while the dialog is still open and the box's visibility means
        // something.
        offered = box && box->isVisible();
        // The box reacts on its indicator and label, after its left padding.
        if (tick && offered) clickOn(box, QPoint(23 + 8, box->height() / 2));
        // Comes after the tick, since this click ends the dialog.
        clickOn(ok ? dialog->okButton() : dialog->cancelButton());
    });
    poll.start();
    window.form()->btnClose->click();  // returns once the question is answered
    return offered;
}

TEST(HalvoMainWindowX11, TheQuitQuestionCancelsHidesToTheTrayOrQuits) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    Tray tray;
    ASSERT_TRUE(tray.start());
    Shown shown(0);
    ASSERT_TRUE(shown.exposed());
    // The box is ticked and then cancelled: the tick alone must neither hide the window nor change
    // the choice for the run.
    EXPECT_TRUE(answerQuitQuestion(*shown.window, true, false));
    EXPECT_TRUE(shown.onScreen().viewable) << "Cancel leaves everything";
    EXPECT_EQ(shown.window->closeToTray(), 0);
    EXPECT_TRUE(answerQuitQuestion(*shown.window, true, true));
    EXPECT_TRUE(waitUntil([&] { return shown.onScreen().unmapped; }));
    EXPECT_EQ(shown.window->closeToTray(), 1) << "the tray box chose the tray for the run";
    // The choice is the run's: it is not stored.
    EXPECT_EQ(shown.folder.config().trayOnClose(), 0);
}

TEST(HalvoMainWindowX11, WithoutATrayTheQuitQuestionOffersNoTrayAndOkQuits) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    // The test depends on there being no tray at all; with one, the box would be offered and OK
    // would only hide the window.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Shown shown(0);
    ASSERT_TRUE(shown.exposed());
    // Answered while an event loop runs, so that the quit has one to end.
    bool offered = true;
    QTimer::singleShot(0, shown.window.get(), [&] { offered = answerQuitQuestion(*shown.window, true, true); });
    EXPECT_TRUE(loopQuits());
    // The variable starts as true, so this also fails if the question was never answered.
    EXPECT_FALSE(offered);
    EXPECT_TRUE(waitUntil([&] { return shown.onScreen().unmapped; }));
}

TEST(HalvoMainWindowX11, TheCursorFollowsTheFrameBand) {
    HALVO_REQUIRE_X11();
    Shown shown;
    ASSERT_TRUE(shown.exposed());
    const auto s = shown.onScreen();
    struct Case {
        int x;
        int y;
        Qt::CursorShape cursor;
    };
    // Points 3 pixels inside the frame cover the four edges and four corners; opposite corners
    // share a diagonal cursor. The inner point comes last, so it also shows that the arrow returns
    // after a resize cursor.
    const Case cases[] = {{s.width - 3, 300, Qt::SizeHorCursor}, {3, 300, Qt::SizeHorCursor},
                          {400, s.height - 3, Qt::SizeVerCursor}, {400, 3, Qt::SizeVerCursor},
                          {3, 3, Qt::SizeFDiagCursor},           {s.width - 3, s.height - 3, Qt::SizeFDiagCursor},
                          {s.width - 3, 3, Qt::SizeBDiagCursor}, {3, s.height - 3, Qt::SizeBDiagCursor},
                          {400, 300, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        ASSERT_TRUE(xdotool({"mousemove", num(s.x + c.x), num(s.y + c.y)}));
        EXPECT_TRUE(waitUntil([&] { return shown.window->cursor().shape() == c.cursor; }))
            << c.x << "," << c.y << " shows " << shown.window->cursor().shape();
    }
}

TEST(HalvoMainWindowX11, WithoutATrayClosingQuits) {
    HALVO_REQUIRE_X11();
    ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Even with the tray chosen: hiding to a missing tray would leave the
    // program out of reach.
    Shown shown(1);
    ASSERT_TRUE(shown.exposed());
    // Queued so that the close happens inside the loop that loopQuits() runs, where its quit has
    // something to end.
    QTimer::singleShot(0, shown.window.get(), [&] { shown.window->close(); });
    EXPECT_TRUE(loopQuits());
    EXPECT_TRUE(waitUntil([&] { return shown.onScreen().unmapped; }));
}

}  // namespace
