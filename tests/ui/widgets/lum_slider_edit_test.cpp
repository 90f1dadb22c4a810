/*
 * Covers the slider with its number field, the plain jumping slider, the volume popup and the
 * level meter. Most tests send real or hand-built input events, then compare value, text and
 * signal counts, because the slider and the field update each other and a finished change must be
 * reported once. The position-to-value arithmetic is checked on its own in a table, and the meter
 * by sampling the pixels it paints.
 */
#include "ui/widgets/lum_slider_edit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_slider.h"
#include "ui/widgets/lum_volume_indicator_widget.h"
#include "ui/widgets/lum_volume_setting_widget.h"

namespace {

using halvo::test::gui::colourAt;

// Shows the control and waits for its window first, since the focus and mouse tests need a visible
// widget with its final size.
class SliderEdit : public ::testing::Test {
protected:
    void SetUp() override {
        control.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    }
    QString text() const { return control.lineEdit()->text(); }

    // Declared before the spy, which connects to it while the fixture is being built.
    LumSliderEdit control;
    QSignalSpy stops{&control, &LumSliderEdit::signalValueChangedStop};
};

TEST_F(SliderEdit, TypedTextMovesTheSliderAndClampsBack) {
    control.setValue(15);
    EXPECT_EQ(text(), QStringLiteral("15"));
    control.lineEdit()->setFocus();
    // The cursor goes to the end, so the typed 0 is appended and 15 becomes 150.
    control.lineEdit()->end(false);
    QTest::keyClick(control.lineEdit(), Qt::Key_0);
    EXPECT_EQ(control.value(), 100) << "150 is clamped";
    // Clamping also rewrites the field, so text and slider agree again.
    EXPECT_EQ(text(), QStringLiteral("100"));

    control.setRange(10, 90, QString());
    control.lineEdit()->selectAll();
    QTest::keyClick(control.lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(text(), QStringLiteral("10")) << "an emptied edit shows the minimum";
    EXPECT_EQ(control.value(), 10);
}

// The field shows the value times the multiplier, and typed numbers are divided by it, dropping
// the remainder. With 10, 57 gives 5, which is already the value, so the text is left alone; 63
// gives 6, a change, and the field is rewritten to 60.
TEST_F(SliderEdit, MultiplierScalesTheEdit) {
    control.setMultiplier(10);
    control.setMultiplier(0);
    EXPECT_EQ(control.multiplier(), 10) << "below 1 is refused";
    control.setValue(5);
    EXPECT_EQ(text(), QStringLiteral("50"));
    control.lineEdit()->setText(QStringLiteral("57"));
    EXPECT_EQ(control.value(), 5);
    EXPECT_EQ(text(), QStringLiteral("57")) << "the slider did not change, so the text stays";
    control.lineEdit()->setText(QStringLiteral("63"));
    EXPECT_EQ(control.value(), 6);
    EXPECT_EQ(text(), QStringLiteral("60"));
}

// A finish is reported only when something changed since the last one.
TEST_F(SliderEdit, ReturnFinishesOnceAfterAChange) {
    control.lineEdit()->setFocus();
    QSignalSpy focusOut(&control, &LumSliderEdit::signalLineEditFocusOut);
    control.lineEdit()->setText(QStringLiteral("30"));
    QTest::keyClick(control.lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(control.lineEdit()->hasFocus());
    // Return also takes the focus away, and the two events together must still give a single stop
    // signal.
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(focusOut.count(), 1);
    control.lineEdit()->setFocus();
    QTest::keyClick(control.lineEdit(), Qt::Key_Enter);
    EXPECT_EQ(stops.count(), 1) << "nothing changed since the last finish";
}

TEST_F(SliderEdit, DragStopsOnceOnReleaseAndGrooveClicksJump) {
    QSlider* slider = control.slider();
    slider->setValue(0);
    // A drag of the handle by mouse events, as the slider gets them.
    QStyleOptionSlider option;
    // The option is filled in by hand because QSlider's own initStyleOption is protected. The
    // style needs range and position to tell where the handle is.
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QPoint handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    // Builds the events directly so that a move can carry the held left button, without which the
    // slider would not treat it as a drag.
    const auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, slider->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
    // If the press missed the handle, the moves below would test something other than a drag.
    ASSERT_TRUE(slider->isSliderDown()) << "the press took the handle";
    send(QEvent::MouseMove, handle + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, handle + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    const int dragged = slider->value();
    EXPECT_GT(dragged, 0);
    // Moving the handle changes the value, but nothing counts as finished until the button is
    // released.
    EXPECT_EQ(stops.count(), 0);
    send(QEvent::MouseButtonRelease, handle + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(stops.count(), 1);
    // The release point would map to a value of its own by the groove rule, so this shows that
    // rule is not applied after a drag.
    EXPECT_EQ(slider->value(), dragged) << "a drag's release does not jump";

    // Cleared so that the click is counted apart from the drag.
    stops.clear();
    const int x = slider->width() * 3 / 4 + 1;
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
    EXPECT_EQ(stops.count(), 1);
    // A groove click maps its position with the truncating rule. On a slider 200 wide, x is 151,
    // and 151 * 100 / 200 = 75.5 gives 75.
    EXPECT_EQ(slider->value(), LumSliderEdit::valueAt(x, slider->width(), 0, 100));
    EXPECT_EQ(text(), QString::number(slider->value()));
}

TEST_F(SliderEdit, TheWheelNeverMovesIt) {
    control.setValue(50);
    // An angle of 120 is one notch of an ordinary wheel, enough to move a plain QSlider.
    QWheelEvent wheel(QPointF(10, 5), control.slider()->mapToGlobal(QPoint(10, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(control.slider(), &wheel);
    EXPECT_EQ(control.value(), 50);
}

// Both map x over the width onto the range; LumSlider rounds and LumSliderEdit cuts off. At 45 of
// 100 over 0 to 10 the exact value is 4.5, giving 5 and 4; at 99 it is 9.9, giving 10 and 9. A
// width of 0 gives the minimum instead of a division by zero.
TEST(SliderValues, PressRoundsAndGrooveClickTruncates) {
    struct Row {
        int x, width, minimum, maximum;
        int rounded, truncated;
    };
    const Row rows[] = {
        {44, 100, 0, 10, 4, 4}, {45, 100, 0, 10, 5, 4}, {99, 100, 0, 10, 10, 9},
        {0, 100, 3, 10, 3, 3},  {50, 0, 3, 10, 3, 3},   {50, 100, 7, 7, 7, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << " of " << row.width);
        EXPECT_EQ(LumSlider::valueAt(row.x, row.width, row.minimum, row.maximum), row.rounded);
        EXPECT_EQ(LumSliderEdit::valueAt(row.x, row.width, row.minimum, row.maximum), row.truncated);
    }
}

// Counts the press events the slider sends to its parent, then passes every event on so the widget
// works normally.
class PressWatcher : public QWidget {
public:
    int presses = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == LumSlider::kPressEventType) ++presses;
        return QWidget::event(event);
    }
};

TEST(Slider, PressJumpsAndTellsTheParent) {
    PressWatcher parent;
    auto* slider = new LumSlider(&parent);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 10);
    slider->setGeometry(0, 0, 100, 20);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QSignalSpy spy(slider, &LumSlider::signalLumSliderPress);
    // 45 of 100 over 0 to 10 is 4.5, which this slider rounds to 5. The signal carries that new
    // value, and the parent gets its own event as well.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(45, 10));
    EXPECT_EQ(slider->value(), 5);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
    EXPECT_EQ(parent.presses, 1);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(45, 10));
}

// Muting sends 0 and unmuting sends the volume from before, here 7, so the popup has to remember
// it while muted.
TEST(VolumeSetting, MuteAndUnmute) {
    LumVolumeSettingWidget popup;
    QSignalSpy spy(&popup, &LumVolumeSettingWidget::signalVolumeChanged);
    EXPECT_EQ(popup.slider()->value(), 10);
    // Differs from the starting value of 10, so the 7 seen after unmuting cannot be the default.
    popup.setVolume(7);
    ASSERT_EQ(spy.count(), 1);
    spy.clear();
    popup.popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QTest::mouseClick(popup.muteBox(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_TRUE(popup.muteBox()->isChecked());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    QTest::mouseClick(popup.muteBox(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_FALSE(popup.muteBox()->isChecked());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 7);
    // The link also runs the other way: a slider at 0 ticks the mute box without a click on it.
    popup.slider()->setValue(0);
    EXPECT_TRUE(popup.muteBox()->isChecked()) << "dragged to 0 shows the mute state";
    // The popup closes when its window stops being the active one; sending the event directly
    // avoids depending on a window manager.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&popup, &deactivate);
    EXPECT_FALSE(popup.isVisible());
}

// Ten segments over 200 pixels make steps of 20, the first half coloured and the second half a
// gap. Offset 5 therefore samples a segment and offset 15 the gap after it.
TEST(VolumeIndicator, SegmentsLightUpToTheLevel) {
    LumVolumeIndicatorWidget meter;
    meter.resize(200, 10);
    VolumeIndicatorStyle style;
    style.type = 1;
    style.activeColor = Qt::green;
    style.inactiveColor = Qt::gray;
    style.segmentCount = 10;
    meter.setIndicatorStyle(style);
    struct Row {
        int volume;
        int lit;
    };
    // A segment that is only partly reached is lit: 55 is 5.5 segments and lights 6. At volume 0
    // the first one stays on.
    for (const Row& row : {Row{0, 1}, Row{55, 6}, Row{100, 10}}) {
        SCOPED_TRACE(row.volume);
        meter.setVolume(row.volume);
        const QImage image = meter.grab().toImage();
        int lit = 0;
        for (int i = 0; i < 10; ++i) {
            const QColor segment = colourAt(image, i * 20 + 5, 5);
            EXPECT_EQ(segment, i < row.lit ? QColor(Qt::green) : QColor(Qt::gray)) << i;
            if (segment == QColor(Qt::green)) ++lit;
            if (i * 20 + 15 < 200) { EXPECT_NE(colourAt(image, i * 20 + 15, 5), QColor(Qt::green)) << "segments are half a step wide"; }
        }
        EXPECT_EQ(lit, row.lit);
    }
    // Type 0 is one solid bar: 30 of 100 over 200 pixels fills 60, so pixel 59 is the last green
    // one and 60 the first gray.
    style.type = 0;
    meter.setIndicatorStyle(style);
    meter.setVolume(30);
    const QImage bar = meter.grab().toImage();
    EXPECT_EQ(colourAt(bar, 59, 5), QColor(Qt::green));
    EXPECT_EQ(colourAt(bar, 60, 5), QColor(Qt::gray));
}

}  // namespace
