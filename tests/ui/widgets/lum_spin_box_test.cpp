/*
 * Types numbers into a spin box limited to 1..99 and checks that text outside the range is held as
 * unfinished, then clamped once Return ends the edit.
 */
#include "ui/widgets/lum_spin_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace {

TEST(LumSpinBox, OutOfRangeInputIsHeldThenClampedWhenEditingEnds) {
    struct Case {
        const char* typed;
        QValidator::State state;
        int value;
    };
    const Case cases[] = {
        {"150", QValidator::Intermediate, 99},
        {"0", QValidator::Intermediate, 1},
        {"100", QValidator::Intermediate, 99},
        {"42", QValidator::Acceptable, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        LumSpinBox box;
        EXPECT_EQ(box.minimum(), 1);
        EXPECT_EQ(box.maximum(), 99);
        QString text = QString::fromLatin1(c.typed);
        int pos = text.size();
        EXPECT_EQ(box.validate(text, pos), c.state);
        // The new box already shows a value; selecting it makes the keystrokes replace that text
        // instead of adding to it.
        box.selectAll();
        QTest::keyClicks(&box, text);
        EXPECT_EQ(box.text(), text) << "the keystrokes are not refused";
        QTest::keyClick(&box, Qt::Key_Return);
        EXPECT_EQ(box.value(), c.value);
    }
}

TEST(LumSpinBox, FixupClampsInTheDisplayBaseAndLeavesOtherTextToTheSpinBox) {
    LumSpinBox box;
    box.setRange(1, 0x40);
    box.setDisplayIntegerBase(16);
    // ff is 255, above the maximum 0x40 = 64, so fixup rewrites the text as 64 in base 16: "40".
    QString text = QStringLiteral("ff");
    box.fixup(text);
    EXPECT_EQ(text, QStringLiteral("40"));
    QString word = QStringLiteral("abc-x");
    int pos = 0;
    EXPECT_EQ(box.validate(word, pos), QValidator::Invalid);
}

}  // namespace
