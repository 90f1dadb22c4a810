/*
 * Exercises a frameless dialog with its own title bar, action bar and replaceable body. Each way
 * of leaving is turned into a code that passes through the body, and the dialog finishes only when
 * the body signals that it is done; code 1 stands for OK, 0 for Cancel or back, and 2 for the
 * close button or Escape. Further tests compare geometry and painted pixels, and the last ones
 * drag the title bar with real pointer input on an X server. Bodies live on the test's stack and
 * are taken out of the dialog before they go out of scope.
 */
#include "ui/widgets/lum_title_style_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_title_abstract_widget.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

// A body that keeps the dialog open on every code.
class StubbornBody : public LumTitleAbstractWidget {
public:
    // Records the code and emits no done signal, and without that signal the dialog has no reason
    // to finish.
    void onSimulateClick(int code) override { seen.push_back(code); }
    std::vector<int> seen;
};

QRect boundsOfColour(const QImage& image, const QColor& colour) {
    // Starts as a null rectangle. Uniting that with the first matching pixel gives the pixel's own
    // 1 x 1 box, so the origin is not drawn into the bounds; with no match the result stays null.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colourNear(colourAt(image, x, y), colour, 2)) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(LumTitleStyleDialogForm, GrabShowsTheFrame) {
    LumTitleStyleDialog d;
    d.setTitleText(QStringLiteral("Title"));
    d.show();
    const QImage image = d.grab().toImage();
    EXPECT_EQ(image.width(), 388);
    EXPECT_EQ(image.height(), 102);
    EXPECT_EQ(d.titleWidget()->height(), LumTitleStyleDialog::kTitleHeight);
    EXPECT_EQ(d.actionWidget()->height(), LumTitleStyleDialog::kActionBarHeight);
    EXPECT_EQ(d.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    // The OK face is the only #1786E6 area: 97 x 32, right of Cancel.
    const QRect ok = boundsOfColour(image, QColor(0x17, 0x86, 0xE6));
    EXPECT_EQ(ok.size(), QSize(97, 32));
    // Compares the painted area with the button's geometry in dialog coordinates, so a face drawn
    // in the wrong place or size fails even if the layout is right.
    EXPECT_EQ(ok.topLeft(), d.okButton()->mapTo(&d, QPoint(0, 0)));
    EXPECT_LT(ok.right(), d.cancelButton()->mapTo(&d, QPoint(0, 0)).x());
    // White action bar and a #CCCCCC border.
    EXPECT_TRUE(colourNear(colourAt(image, 10, 41 + 28), Qt::white, 0));
    EXPECT_TRUE(colourNear(colourAt(image, 0, 50), QColor(0xCC, 0xCC, 0xCC), 0));
    // The close button sits 8 px from the right edge of the bar, centred.
    EXPECT_EQ(d.exitButton()->geometry(), QRect(d.titleWidget()->width() - 28 - 8, (40 - 20) / 2, 28, 20));
    EXPECT_EQ(d.titleLabel()->geometry(), QRect(0, 0, d.titleWidget()->width(), 40));
}

// One way of leaving: act works on a dialog that is already shown, and expected is the argument of
// QDialog::finished.
struct CodeRow {
    const char* name;
    std::function<void(LumTitleStyleDialog&)> act;
    int expected;  // -100: stays open
};

TEST(LumTitleStyleDialogCodes, EveryWayOfLeaving) {
    constexpr int kOpen = -100;
    const std::vector<CodeRow> rows = {
        {"OK button", [](LumTitleStyleDialog& d) { d.okButton()->click(); }, 1},
        {"Cancel button", [](LumTitleStyleDialog& d) { d.cancelButton()->click(); }, 0},
        {"back button", [](LumTitleStyleDialog& d) {
             d.setReturnButtonVisible(true);
             d.returnButton()->click();
         }, 0},
        {"close button", [](LumTitleStyleDialog& d) { d.exitButton()->click(); }, 2},
        {"Return", [](LumTitleStyleDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 1},
        {"Enter", [](LumTitleStyleDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); }, 1},
        {"Return with OK disabled", [](LumTitleStyleDialog& d) {
             d.setOkButtonEnabled(false);
             QTest::keyClick(&d, Qt::Key_Return);
         }, 1},
        {"Return with OK hidden", [](LumTitleStyleDialog& d) {
             d.setButtonsVisible(false, true, true);
             QTest::keyClick(&d, Qt::Key_Return);
         }, kOpen},
        {"Escape", [](LumTitleStyleDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
        {"Escape with the close button hidden and disabled", [](LumTitleStyleDialog& d) {
             d.setExitButtonVisible(false);
             d.setExitButtonEnabled(false);
             QTest::keyClick(&d, Qt::Key_Escape);
         }, 2},
        {"another key", [](LumTitleStyleDialog& d) { QTest::keyClick(&d, Qt::Key_Space); }, kOpen},
        {"code 3", [](LumTitleStyleDialog& d) { emit d.signalSimulateClick(3); }, kOpen},
        {"code -1", [](LumTitleStyleDialog& d) { emit d.signalSimulateClick(-1); }, kOpen},
    };
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        LumTitleStyleDialog d;
        // Declared after the dialog, so it is destroyed first; the dialog must not be left holding
        // it, hence setContentWidget(nullptr) at the end of each round.
        LumTitleAbstractWidget body;
        d.setContentWidget(&body);
        EXPECT_EQ(body.hostDialog(), &d);
        d.show();
        QSignalSpy finished(&d, &QDialog::finished);
        row.act(d);
        // Nothing waits between the action and these checks, so the dialog must finish within the
        // call itself.
        if (row.expected == kOpen) {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(d.isVisible());
        } else {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), row.expected);
            EXPECT_FALSE(d.isVisible());
        }
        d.setContentWidget(nullptr);
    }
}

// A key a person presses goes to the widget with the focus, which the
// shown dialog gives to its first button that takes it: Return is still OK
// and Escape still the close button, whichever button that is.
TEST(LumTitleStyleDialogCodes, KeysAtTheFocusedButtonLeaveAsTheDialogSays) {
    const struct {
        const char* name;
        Qt::Key key;
        int expected;
    } rows[] = {{"Return", Qt::Key_Return, 1}, {"Enter", Qt::Key_Enter, 1}, {"Escape", Qt::Key_Escape, 2}};
    for (const auto& row : rows) {
        // Showing the back button can change which button gets the focus first, so each key is
        // tried with and without it.
        for (bool backShown : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (backShown ? " with the back button" : ""));
            LumTitleStyleDialog d;
            LumTitleAbstractWidget body;
            d.setContentWidget(&body);
            d.setReturnButtonVisible(backShown);
            d.show();
            d.activateWindow();
            // The dialog must be active for its focus to be settled before the focused widget is
            // read.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
            QWidget* focused = d.focusWidget();
            ASSERT_NE(focused, nullptr);
            QSignalSpy finished(&d, &QDialog::finished);
            // Sent to the focused button, not to the dialog: a button that handled the key itself
            // could produce a different code.
            QTest::keyClick(focused, row.key);
            ASSERT_EQ(finished.count(), 1) << focused->objectName().toStdString();
            EXPECT_EQ(finished.at(0).at(0).toInt(), row.expected) << focused->objectName().toStdString();
            d.setContentWidget(nullptr);
        }
    }
}

TEST(LumTitleStyleDialogCodes, ABodyThatNeverFinishesKeepsTheDialogOpen) {
    LumTitleStyleDialog d;
    StubbornBody body;
    d.setContentWidget(&body);
    d.show();
    QSignalSpy finished(&d, &QDialog::finished);
    d.okButton()->click();
    d.cancelButton()->click();
    d.exitButton()->click();
    QTest::keyClick(&d, Qt::Key_Escape);
    // Each action reaches the body once and in order: OK 1, Cancel 0, close 2, Escape 2. None of
    // them finishes the dialog, because the body gives no answer.
    EXPECT_EQ(body.seen, (std::vector<int>{1, 0, 2, 2}));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(d.isVisible());
    d.setContentWidget(nullptr);
}

TEST(LumTitleStyleDialogCodes, AReplacedBodyIsHiddenAndNoLongerHeard) {
    LumTitleStyleDialog d;
    LumTitleAbstractWidget first;
    LumTitleAbstractWidget second;
    d.setContentWidget(&first);
    d.setContentWidget(&second);
    d.show();
    EXPECT_TRUE(first.isHidden());
    // The replaced body stays a child of the dialog, so hiding it is what keeps it off the screen.
    EXPECT_EQ(first.parentWidget(), &d);
    QSignalSpy finished(&d, &QDialog::finished);
    // A done signal from the current body would finish the dialog; from the replaced one it must
    // have no effect.
    emit first.signalSimulateDone(1);
    EXPECT_EQ(finished.count(), 0);
    emit second.signalShowMessage(true, QStringLiteral("from the body"));
    EXPECT_EQ(d.messageLabel()->text(), QStringLiteral("from the body"));
    d.okButton()->click();
    ASSERT_EQ(finished.count(), 1);
    d.setContentWidget(nullptr);
}

TEST(LumTitleStyleDialogForm, ActionBarAndMessageLine) {
    LumTitleStyleDialog d;
    d.show();
    // With the first two flags off and the third on, the whole bar is hidden. With the third off
    // as well, the bar can be shown again and keeps its full height of 56 without buttons.
    d.setButtonsVisible(false, false, true);
    EXPECT_TRUE(d.actionWidget()->isHidden());
    d.setButtonsVisible(false, false, false);
    d.actionWidget()->show();
    EXPECT_FALSE(d.actionWidget()->isHidden());
    EXPECT_EQ(d.actionWidget()->height(), 56);
    // The text is stored even when the message is not to be shown, and its tags stay literal
    // because the label is plain text.
    d.slotShowLabelMessage(false, QStringLiteral("<b>kept</b>"));
    EXPECT_EQ(d.messageLabel()->text(), QStringLiteral("<b>kept</b>"));
    EXPECT_TRUE(d.messageLabel()->isHidden());
    EXPECT_EQ(d.messageLabel()->textFormat(), Qt::PlainText);
    d.slotShowLabelMessage(true, QStringLiteral("shown"));
    EXPECT_FALSE(d.messageLabel()->isHidden());
}

TEST(LumTitleStyleDialogForm, TitleStaysWhereItWasPut) {
    LumTitleStyleDialog d;
    d.setTitleText(QStringLiteral("Left"));
    d.show();
    d.setTitleLeftAligned(true);
    // Resizing lays the title bar out again; a left-aligned title must keep x = 24 and its own
    // width instead of being stretched over the bar.
    d.resize(500, 150);
    EXPECT_EQ(d.titleLabel()->x(), 24);
    EXPECT_LT(d.titleLabel()->width(), 200);
    EXPECT_EQ(d.titleLabel()->y(), (40 - d.titleLabel()->height()) / 2);
    d.setTitleLeftAligned(false);
    d.resize(450, 150);
    EXPECT_EQ(d.titleLabel()->geometry(), QRect(0, 0, d.titleWidget()->width(), 40));
}

TEST(LumTitleStyleDialogForm, MoveSignalFollowsTheFlag) {
    LumTitleStyleDialog d;
    d.show();
    QSignalSpy moved(&d, &LumTitleStyleDialog::signalWidgetMove);
    d.move(d.pos() + QPoint(5, 5));
    // The flag is off on a new dialog, so the first move is silent and only the second is counted.
    EXPECT_EQ(moved.count(), 0);
    d.setMoveSignalEnabled(true);
    d.move(d.pos() + QPoint(5, 5));
    EXPECT_EQ(moved.count(), 1);
}

}  // namespace

// The title bar drag under a real X server.
namespace {

using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;
using halvo::test::gui::xdotool;

// Counts presses without consuming them: returning false lets the event go on to the dialog, which
// needs it to start the drag.
struct PressCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++count;
        return false;
    }
    int count = 0;
};

// Returns void because the ASSERT macros leave the function by a plain return. The flag selects
// whether a window manager is started before the dialog is built.
void titleDrag(bool withWindowManager) {
    HALVO_REQUIRE_X11();
    if (withWindowManager) {
        ASSERT_TRUE(halvo::test::gui::x11()->startWindowManager());
    }
    LumTitleStyleDialog d;
    d.move(200, 150);
    d.show();
    ASSERT_TRUE(waitUntil([&] { return d.windowHandle() && d.windowHandle()->isExposed(); }));
    // A window manager may still be placing the window after it is first
    // exposed: start once the X server and Qt agree where it stands.
    ASSERT_TRUE(waitUntil([&] {
        const auto origin = windowOrigin(d.winId());
        const QPoint qt = d.mapToGlobal(QPoint(0, 0));
        return origin.x == qt.x() && origin.y == qt.y();
    }));
    // Attached once the window has settled, so moves made while it was being placed are not
    // counted. The move signal flag is never set here: the one signal expected belongs to the end
    // of the drag.
    QSignalSpy moved(&d, &LumTitleStyleDialog::signalWidgetMove);
    const auto before = windowOrigin(d.winId());
    // The press lands 100 px in and 20 px down, half way down the 40 px title bar.
    const int x = before.x + 100;
    const int y = before.y + 20;
    PressCounter presses;
    d.installEventFilter(&presses);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}));
    // The pointer tool works through the X server, so its return does not mean that Qt has seen
    // the press. Moving before that could lose the start of the drag.
    ASSERT_TRUE(waitUntil([&] { return presses.count > 0; }));
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 30 * step), std::to_string(y + 20 * step)}));
        // Asks the X server where the window is at each step, which shows that it follows the
        // pointer during the drag and does not just jump at the end.
        EXPECT_TRUE(waitUntil([&] { return windowOrigin(d.winId()).x == before.x + 30 * step; })) << step;
        EXPECT_EQ(moved.count(), 0) << "nothing before the drag ends";
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    EXPECT_TRUE(waitUntil([&] { return moved.count() > 0; }));
    // Nothing more arrives: a marker posted now runs after everything
    // already queued, and finds the count unchanged.
    bool marker = false;
    QTimer::singleShot(0, &d, [&] { marker = true; });
    EXPECT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(moved.count(), 1);
    const auto after = windowOrigin(d.winId());
    // Three steps of 30 by 20 px add up to 90 and 60.
    EXPECT_EQ(after.x - before.x, 90);
    EXPECT_EQ(after.y - before.y, 60);
}

TEST(LumTitleStyleDialogX11, TitleDragWithoutWindowManager) { titleDrag(false); }
TEST(LumTitleStyleDialogX11, TitleDragWithWindowManager) { titleDrag(true); }

}  // namespace
