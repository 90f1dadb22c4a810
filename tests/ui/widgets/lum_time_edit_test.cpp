/*
 * Checks a time editor that shows one part of the time beside a unit label, in three respects:
 * format and unit per display type, arrows that appear on hover, and the order of its signals.
 * Hover events are sent directly, while the focus test needs an active window and waits for the
 * event.
 */
#include "ui/widgets/lum_time_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimeEdit>
#include <QTranslator>

#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

TEST(LumTimeEdit, DisplayTypeSetsFormatAndUnit) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
    QCoreApplication::installTranslator(&translator);
    struct Step {
        int type;
        const char* format;
        const char* unit;
    };
    // Type 5 gets the hour format but the same unit as the step before it, whereas type 0 pairs
    // the hour format with its own unit.
    const Step steps[] = {
        {1, "mm", "分"}, {2, "ss", "秒"}, {5, "HH", "秒"}, {0, "HH", "时"},
    };
    LumTimeEdit edit;
    EXPECT_EQ(edit.unitLabel()->text(), QStringLiteral("时"));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        edit.setDisplayType(s.type);
        EXPECT_EQ(edit.timeEdit()->displayFormat(), QString::fromLatin1(s.format));
        EXPECT_EQ(edit.unitLabel()->text(), QString::fromUtf8(s.unit));
    }
    QCoreApplication::removeTranslator(&translator);
}

TEST(LumTimeEdit, ArrowsShowOnlyWhileHovered) {
    LumTimeEdit edit;
    edit.show();
    // Kept from before the hover, so the end of the test can show that leaving restores the style
    // sheet exactly.
    const QString plain = edit.timeEdit()->styleSheet();
    EXPECT_FALSE(edit.arrowsShown());
    EXPECT_FALSE(plain.contains(QStringLiteral("triangle_up")));
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_TRUE(edit.arrowsShown());
    EXPECT_TRUE(edit.timeEdit()->styleSheet().contains(QStringLiteral(":/VazEzezOR/Resources/Lum/triangle_up_normal.png")));
    EXPECT_TRUE(edit.timeEdit()->styleSheet().contains(QStringLiteral(":/VazEzezOR/Resources/Lum/triangle_down_hover.png")));
    QEvent leave(QEvent::HoverLeave);
    QApplication::sendEvent(&edit, &leave);
    EXPECT_FALSE(edit.arrowsShown());
    EXPECT_EQ(edit.timeEdit()->styleSheet(), plain);
}

TEST(LumTimeEdit, FocusInIsSignalledBeforeAnyTimeChange) {
    LumTimeEdit edit;
    edit.setDisplayType(1);
    edit.setTime(QTime(10, 20));
    // Both handlers append to this one list, so it records their order as well as their calls. The
    // time is set before they are connected and leaves no entry.
    QStringList events;
    QObject::connect(&edit, &LumTimeEdit::signalTimeEditFocusIn, [&] { events << QStringLiteral("focus"); });
    QObject::connect(&edit, &LumTimeEdit::timeChanged, [&](const QTime& t) { events << t.toString(QStringLiteral("mm")); });
    edit.show();
    // A widget gets its focus event only in the active window, hence the activation first and the
    // wait after it.
    QApplication::setActiveWindow(&edit);
    edit.timeEdit()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    // Minutes are the displayed section, so one step takes 10:20 to 10:21 and appends "21".
    edit.timeEdit()->stepUp();
    EXPECT_EQ(events, QStringList({QStringLiteral("focus"), QStringLiteral("21")}));
    EXPECT_EQ(edit.text(), QStringLiteral("21"));
}

}  // namespace
