/*
 * Drives a sliding switch, the labelled row built around it and an image-based switch button with
 * synthetic mouse events, then checks state, signals and painted pixels. The fixture shows one
 * control of fixed size and attaches a signal spy, so a test can press, move and release in
 * separate steps and look at the handle in between. A user's click or drag is expected to emit,
 * while a call to setChecked changes the state silently. Colours are read from a grab of the
 * widget, which ties the painted handle to the logical state.
 */
#include "ui/widgets/lum_switch_control.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

#include "tests/support/gui/image_check.h"
#include "tests/support/temp_dir.h"
#include "ui/widgets/lum_switch_button.h"
#include "ui/widgets/lum_switch_widget.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

// Delivers the event synchronously, so its effect can be checked on the next line. A move carries
// no changed button but still reports the left one as held, which marks it as part of a drag; a
// release reports no button held.
void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& p, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, p, widget->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// 32 x 16 with the default margins: d = 3, D = 12, the handle rests at 3 or 17.
class SwitchControl : public ::testing::Test {
protected:
    void SetUp() override {
        control.setFixedSize(32, 16);
        control.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    }
    // Leaves the button pressed so that a test can inspect the handle in mid-drag; each call needs
    // a matching drop().
    void drag(int fromX, int toX) {
        sendMouse(&control, QEvent::MouseButtonPress, QPoint(fromX, 8));
        sendMouse(&control, QEvent::MouseMove, QPoint(toX, 8));
    }
    void drop(int x) { sendMouse(&control, QEvent::MouseButtonRelease, QPoint(x, 8)); }

    LumSwitchControl control;
    QSignalSpy spy{&control, &LumSwitchControl::signalCheckedChanged};
};

TEST_F(SwitchControl, ClicksToggleAndEmitOnce) {
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(control.isChecked());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(control.isChecked());
    EXPECT_EQ(spy.count(), 2);
    QTest::mouseClick(&control, Qt::RightButton, {}, QPoint(5, 8));
    EXPECT_EQ(spy.count(), 2) << "only the left button presses";
}

// The pointer's x at release decides, not the distance travelled. Half of the 32 px width is 16,
// and 16 itself counts as the right half: a drop at 16 switches on, a drop at 10 stays off. A drag
// that ends in the state it started from emits nothing.
TEST_F(SwitchControl, DragsDecideByTheReleaseHalf) {
    struct Row {
        const char* name;
        bool start;
        int from, to;
        bool end;
        int emitted;
    };
    const Row rows[] = {
        {"off, dropped on the left half", false, 4, 10, false, 0},
        {"off, dropped at exactly half", false, 4, 16, true, 1},
        {"on, dropped on the right half", true, 28, 20, true, 0},
        {"on, dropped on the left half", true, 28, 3, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control.setChecked(row.start);
        // Removes what earlier rows recorded, so the count covers this row's drag alone.
        spy.clear();
        drag(row.from, row.to);
        drop(row.to);
        EXPECT_EQ(control.isChecked(), row.end);
        EXPECT_EQ(spy.count(), row.emitted);
    }
}

TEST_F(SwitchControl, DraggedHandleFollowsThePointerWithinTheTrack) {
    struct Row {
        bool start;
        int delta;
        int left;
    };
    // Started off, the handle's left edge equals the distance moved, kept within 3..17: 2 gives 3,
    // 10 gives 10, 40 gives 17. Started on, the distance is added to 17: -5 gives 12, -40 stops at
    // 3 and 9 stops at 17.
    const Row rows[] = {{false, 2, 3}, {false, 10, 10}, {false, 40, 17}, {true, -5, 12}, {true, -40, 3}, {true, 9, 17}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.start << " by " << row.delta);
        control.setChecked(row.start);
        drag(16, 16 + row.delta);
        EXPECT_EQ(control.handleLeft(), row.left);
        // The release position sets the state, so ending at the far edge of the starting side
        // undoes the drag whatever its distance was.
        drop(row.start ? 31 : 0);  // back where it started
        EXPECT_EQ(control.isChecked(), row.start);
    }
}

TEST_F(SwitchControl, PaintsA12PixelHandleAtEitherEnd) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        control.setChecked(on);
        const QImage image = control.grab().toImage();
        const int left = on ? 17 : 3;
        const QColor track = on ? QColor(0x17, 0x86, 0xE6) : QColor(0x9C, 0x9E, 0xA0);
        // Three points inside the 12 px handle, clear of its first and last columns: x = 5, 9, 13
        // when off and 19, 23, 27 when on.
        for (int x : {left + 2, left + 6, left + 10}) EXPECT_TRUE(colourNear(colourAt(image, x, 8), Qt::white, 10)) << x;
        // The first track pixel past the handle's inner side.
        const int outside = on ? left - 2 : left + 14;
        EXPECT_TRUE(colourNear(colourAt(image, outside, 8), track, 10));
    }
}

TEST_F(SwitchControl, SetCheckedNeverEmitsAndDisabledLookStillToggles) {
    control.setChecked(true);
    control.setChecked(false);
    EXPECT_EQ(spy.count(), 0);
    control.setSwitchEnabled(false);
    control.setChecked(true);
    const QImage grey = control.grab().toImage();
    // The switch is on here, so the handle covers 17..28: x = 8 falls on the track and x = 23 on
    // the handle.
    EXPECT_TRUE(colourNear(colourAt(grey, 8, 8), QColor(0x8B, 0xC3, 0xF3), 2));
    EXPECT_TRUE(colourNear(colourAt(grey, 23, 8), QColor(0xEB, 0xEB, 0xEB), 2));
    // setSwitchEnabled(false) alters the colours but does not block input: the click still turns
    // the switch off and emits once.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(control.isChecked());
    EXPECT_EQ(spy.count(), 1);
}

TEST(SwitchWidget, StatusFollowsBothPathsAndOnlyTheUserEmits) {
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
    // Installed before the row is built, because the first status text checked below is already
    // the translated one.
    QCoreApplication::installTranslator(&catalogue);
    // Runs on each way out, including a failed ASSERT, and before the catalogue is destroyed
    // because it is declared after it.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });
    LumSwitchWidget row;
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy spy(&row, &LumSwitchWidget::checkStateChanged);
    EXPECT_EQ(row.objectName(), QStringLiteral("LumSwitchWidget"));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("已关闭"));
    // The status label must follow a change made in code too, although no signal reaches the spy.
    row.setChecked(true);
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("已开启"));
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseClick(row.switchControl(), Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(row.isChecked());
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("已关闭"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    row.setLabelText(QStringLiteral("caption"));
    row.setLabelFixedWidth(120);
    EXPECT_EQ(row.text(), QStringLiteral("caption"));
    EXPECT_EQ(row.captionLabel()->width(), 120);
    // The first flag governs the caption and the second the status label.
    row.setLabelsVisible(true, false);
    EXPECT_FALSE(row.statusLabel()->isVisible());
    EXPECT_TRUE(row.captionLabel()->isVisible());
}

// Returns the path it was given so that a call can stand directly in an argument list. A single
// flat colour reads the same at whatever size the button draws it, which permits comparison with a
// tolerance of 0.
QString solidImage(const QString& path, const QColor& colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return path;
}

TEST(SwitchButton, ClicksToggleAndTheLaterImagesWin) {
    halvo::test::TempDir temp;
    const QString dir = QString::fromStdString(temp.path());
    LumSwitchButton button;
    button.setFixedSize(40, 20);
    button.setImages(solidImage(dir + "/on1.png", Qt::red), solidImage(dir + "/off1.png", Qt::blue));
    // Replaces both images of the call before, so green and yellow must appear below, not red and
    // blue.
    button.setImages(solidImage(dir + "/on2.png", Qt::green), solidImage(dir + "/off2.png", Qt::yellow));
    button.setHandleImage(solidImage(dir + "/handle.png", Qt::black));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    QImage image = button.grab().toImage();
    EXPECT_TRUE(colourNear(colourAt(image, 10, 10), Qt::black, 0)) << "handle at the left when off";
    EXPECT_TRUE(colourNear(colourAt(image, 30, 10), Qt::yellow, 0));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(clicked.count(), 1);
    // The handle moves by half of the 40 px width, from 0 when off to 20 when on.
    EXPECT_EQ(button.handleX(), 20);
    image = button.grab().toImage();
    EXPECT_TRUE(colourNear(colourAt(image, 30, 10), Qt::black, 0));
    EXPECT_TRUE(colourNear(colourAt(image, 10, 10), Qt::green, 0));
    button.setChecked(false);
    EXPECT_EQ(clicked.count(), 1) << "setChecked emits nothing";
    EXPECT_EQ(button.handleX(), 0);
}

}  // namespace
